#include "feature_modules.h"
#include "lifecycle/process_start.h"
#include "lifecycle/uninstall.h"
#include "process_control.h"

namespace orbia::host {

using nlohmann::json;

void install_restart_and_uninstall(HostApp& app) {
  // Restart: release the dock, then a new copy with the same arguments.
  app.commands.add("force_relaunch", [&app](const json&, Completion) {
    app.dock.release();
    relaunch_process(app);
  });
  // Uninstall: resolves at once; the process ends about 0.6 s later.
  app.commands.add("silent_uninstall", [&app](const json&, Completion done) {
    done.resolve();
    lifecycle::start_silent_uninstall({[&app] { app.dock.release(); }, [] { exit_process(0); }});
  });
}

}  // namespace orbia::host
