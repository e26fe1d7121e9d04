#include "process_control.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#if ORBIA_LIFECYCLE
#include "lifecycle/restart.h"
#endif

namespace orbia::host {

std::optional<std::string> executable_path() {
  gchar* target = g_file_read_link("/proc/self/exe", nullptr);
  if (!target) return std::nullopt;
  std::string path = target;
  g_free(target);
  // An executable replaced while running (an update) reads as "... (deleted)";
  // the new file at the same path is the one to start.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

void exit_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

void relaunch_process(HostApp& app) {
#if ORBIA_LIFECYCLE
  // The path recorded at start (the file there may be a new version by now);
  // the new copy is marked as a relaunch so that it waits for this process's
  // port instead of taking it for another running instance.
  lifecycle::relaunch([&app] {
    app.shutting_down = true;
    if (app.activation) app.activation->stop();
  });
#endif
  auto path = executable_path();
  if (!path) exit_process(0);
  app.shutting_down = true;
  if (app.activation) app.activation->stop();
  std::vector<gchar*> argv;
  argv.push_back(path->data());
  for (auto& arg : app.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Not waited for, no handles kept; a failure to start is ignored.
  g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
  exit_process(0);
}

}  // namespace orbia::host
