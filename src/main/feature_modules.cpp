#include "feature_modules.h"

#include <chrono>
#include <thread>

#include "process_control.h"

namespace orbia::host {

using nlohmann::json;

void install_feature_modules(HostApp& app) {
  // Docking. Until the docking module is linked the window is never docked:
  // `dock_window` and `undock_window` change nothing and resolve.
  app.commands.add("dock_window", [](const json&, Completion done) { done.resolve(); });
  app.commands.add("undock_window", [&app](const json&, Completion done) {
    app.dock.release();
    done.resolve();
  });

  // Restart: release the dock, then a new copy with the same arguments.
  app.commands.add("force_relaunch", [&app](const json&, Completion) {
    app.dock.release();
    relaunch_process(app);
  });

  // Uninstall: resolves at once; the process ends about 0.6 s later. Finding
  // and starting the uninstaller belongs to the restart/uninstall module.
  app.commands.add("silent_uninstall", [&app](const json&, Completion done) {
    done.resolve();
    std::thread([&app] {
      app.dock.release();
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      exit_process(0);
    }).detach();
  });
}

}  // namespace orbia::host
