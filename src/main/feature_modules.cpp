#include "feature_modules.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app_config.h"
#include "process_control.h"

#if ORBIA_DOCK
#include "dock/dock.h"
#endif
#if ORBIA_LIFECYCLE
#include "lifecycle/process_start.h"
#include "lifecycle/uninstall.h"
#endif
#if ORBIA_AUTOSTART
#include "autostart/xdg_autostart.h"
#endif
#if ORBIA_UPDATE
#include "update/update_config.h"
#include "update/updater.h"
#endif

namespace orbia::host {

using nlohmann::json;

namespace {

void install_docking(HostApp& app) {
#if ORBIA_DOCK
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
#else
  // Without the docking module the window is never docked.
  app.commands.add("dock_window", [](const json&, Completion done) { done.resolve(); });
#endif
  app.commands.add("undock_window", [&app](const json&, Completion done) {
    app.dock.release();
    done.resolve();
  });
}

void install_restart_and_uninstall(HostApp& app) {
  // Restart: release the dock, then a new copy with the same arguments.
  app.commands.add("force_relaunch", [&app](const json&, Completion) {
    app.dock.release();
    relaunch_process(app);
  });
  // Uninstall: resolves at once; the process ends about 0.6 s later.
  app.commands.add("silent_uninstall", [&app](const json&, Completion done) {
    done.resolve();
#if ORBIA_LIFECYCLE
    lifecycle::start_silent_uninstall({[&app] { app.dock.release(); }, [] { exit_process(0); }});
#else
    std::thread([&app] {
      app.dock.release();
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      exit_process(0);
    }).detach();
#endif
  });
}

void install_autostart(HostApp& app) {
#if ORBIA_AUTOSTART && ORBIA_LIFECYCLE
  app.on_started.push_back([] {
    // Written at every start; any failure is ignored.
    if (const auto exe = lifecycle::executable_path()) {
      autostart::enable(kProductName, *exe, {});
    }
  });
#else
  (void)app;
#endif
}

#if ORBIA_UPDATE && ORBIA_LIFECYCLE
// The update the last check offered; install uses it.
struct UpdateState {
  std::mutex mutex;
  std::optional<update::AvailableUpdate> offered;
};

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(); }
#endif

void install_updater(HostApp& app) {
#if ORBIA_UPDATE && ORBIA_LIFECYCLE
  static auto* state = new UpdateState();
  app.router->add_operation("updater.check", [](const json&, Completion done) {
    run_on_worker([done] {
      {
        // Only what the latest check offered may be installed.
        std::lock_guard lock(state->mutex);
        state->offered.reset();
      }
      try {
        auto offered = update::check_for_update(update::packaged_settings());
        json answer = {{"available", offered.has_value()},
                       {"version", offered ? json(offered->version) : json()},
                       {"date", offered ? optional_text(offered->date) : json()},
                       {"notes", offered ? optional_text(offered->notes) : json()}};
        {
          std::lock_guard lock(state->mutex);
          state->offered = std::move(offered);
        }
        done.resolve(std::move(answer));
      } catch (const std::exception& e) {
        done.reject(e.what());
      }
    });
  });
  app.router->add_operation("updater.install", [&app](const json&, Completion done) {
    run_on_worker([&app, done] {
      std::optional<update::AvailableUpdate> offered;
      {
        std::lock_guard lock(state->mutex);
        offered = state->offered;
      }
      if (!offered) {
        done.reject("no update to install: check for an update first");
        return;
      }
      const auto exe = lifecycle::executable_path();
      if (!exe) {
        done.reject("the program's own path is unknown");
        return;
      }
      try {
        const auto package = update::download_verified_package(*offered, update::packaged_settings());
        update::install_package(package, *exe);
      } catch (const std::exception& e) {
        done.reject(e.what());
        return;
      }
      // The new program is in place: start it with our arguments and end.
      run_on_main([&app] {
        app.dock.release();
        relaunch_process(app);
      });
    });
  });
#else
  (void)app;
#endif
}

}  // namespace

void install_feature_modules(HostApp& app) {
  install_docking(app);
  install_restart_and_uninstall(app);
  install_autostart(app);
  install_updater(app);
}

}  // namespace orbia::host
