#include "gtk_platform.h"

#include <unistd.h>

#include <cstdio>

#include "lifecycle/process_start.h"
#include "lifecycle/restart.h"
#include "lifecycle/uninstall.h"
#include "update/install_linux.h"

namespace orbia::host {

GtkPlatform::GtkPlatform(HostApp& app) : app_(app), dock_(std::make_unique<dock::Dock>()) {}

void GtkPlatform::dock_window(NativeWindow window, std::string_view edge, double scale) {
  dock_->dock_window(window, edge, scale);
}

void GtkPlatform::release_dock() { dock_->release(); }

void GtkPlatform::reapply_dock() { dock_->reapply(); }

bool GtkPlatform::is_docked() const { return dock_->is_docked(); }

void GtkPlatform::run_on_main(std::function<void()> fn) { host::run_on_main(std::move(fn)); }

void GtkPlatform::run_on_worker(std::function<void()> fn) { host::run_on_worker(std::move(fn)); }

void GtkPlatform::exit_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

void GtkPlatform::relaunch() {
  // The path recorded at start (the file there may be a new version by now);
  // the new copy is marked as a relaunch so that it waits for this process's
  // port instead of taking it for another running instance. The port is
  // released first so the new copy binds it.
  lifecycle::relaunch([this] {
    app_.shutting_down = true;
    if (app_.activation) app_.activation->stop();
  });
}

void GtkPlatform::silent_uninstall(std::function<void()> release_dock) {
  lifecycle::start_silent_uninstall({std::move(release_dock), [this] { exit_process(0); }});
}

AfterUpdate GtkPlatform::install_update(std::span<const std::uint8_t> package, const std::string&) {
  const auto exe = lifecycle::executable_path();
  if (!exe) throw update::UpdateError("the program's own path is unknown");
  update::install_package(package, *exe);
  return AfterUpdate::Relaunch;
}

}  // namespace orbia::host
