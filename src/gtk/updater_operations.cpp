#include <mutex>
#include <optional>

#include "feature_modules.h"
#include "lifecycle/process_start.h"
#include "process_control.h"
#include "update/update_config.h"
#include "update/updater.h"

namespace orbia::host {

using nlohmann::json;

namespace {

// The update the last check offered; install uses it.
struct UpdateState {
  std::mutex mutex;
  std::optional<update::AvailableUpdate> offered;
};

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

}  // namespace

void install_updater(HostApp& app) {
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
}

}  // namespace orbia::host
