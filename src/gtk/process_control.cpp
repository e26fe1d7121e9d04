#include "process_control.h"

#include <unistd.h>

#include <cstdio>

#include "lifecycle/restart.h"

namespace orbia::host {

void exit_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

void relaunch_process(HostApp& app) {
  // The path recorded at start (the file there may be a new version by now);
  // the new copy is marked as a relaunch so that it waits for this process's
  // port instead of taking it for another running instance.
  lifecycle::relaunch([&app] {
    app.shutting_down = true;
    if (app.activation) app.activation->stop();
  });
}

}  // namespace orbia::host
