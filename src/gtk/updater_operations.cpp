#include "feature_modules.h"
#include "lifecycle/process_start.h"
#include "process_control.h"
#include "update/update_config.h"
#include "update/update_offers.h"

namespace orbia::host {

using nlohmann::json;

void install_updater(HostApp& app) {
  static auto* offers = new update::UpdateOffers();
  app.router->add_operation("updater.check", [](const json&, Completion done) {
    run_on_worker([done] {
      try {
        done.resolve(offers->check(update::packaged_settings()));
      } catch (const std::exception& e) {
        done.reject(e.what());
      }
    });
  });
  app.router->add_operation("updater.install", [&app](const json&, Completion done) {
    run_on_worker([&app, done] {
      try {
        const update::AvailableUpdate offered = offers->offered();
        const auto exe = lifecycle::executable_path();
        if (!exe) throw update::UpdateError("the program's own path is unknown");
        const auto package = update::download_verified_package(offered, update::packaged_settings());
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
