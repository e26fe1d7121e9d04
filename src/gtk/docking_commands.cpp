#include <string>

#include "dock/dock.h"
#include "feature_modules.h"
#include "process_control.h"

namespace orbia::host {

using nlohmann::json;

void install_docking(HostApp& app) {
  // One dock for the whole process, on its own X connection so the worker
  // pool, the watchdog and the uninstall thread never wait for GTK.
  static auto* dock = new dock::Dock();
  app.dock.is_docked = [] { return dock->is_docked(); };
  app.dock.release = [] { dock->release(); };
  app.dock.reapply = [] { dock->reapply(); };
  app.commands.add("dock_window", [&app](const json& args, Completion done) {
    const auto edge_arg = args.find("edge");
    std::string edge =
        edge_arg != args.end() && edge_arg->is_string() ? edge_arg->get<std::string>() : "";
    run_on_worker([&app, edge = std::move(edge), done] {
      const std::uint64_t window = app.xid.load();
      if (window == 0) {
        done.reject("the main window has no native handle");
        return;
      }
      dock->dock_window(window, edge, static_cast<double>(app.scale.load()));
      done.resolve();
    });
  });
  app.commands.add("undock_window", [&app](const json&, Completion done) {
    app.dock.release();
    done.resolve();
  });
}

}  // namespace orbia::host
