// The page's updater: `updater.check` asks the update endpoint (naming the
// device id the page passes) and remembers its offer; `updater.install` downloads and verifies only that
// offer, hands it to the platform, and restarts or ends as the platform's installation requires. Both run on
// the worker pool: they wait for the network.
#include "host_contract.h"
#include "update/updater.h"

namespace orbia::host {

using nlohmann::json;

void HostContract::add_updater_operations() {
  router_.add_operation("updater.check", [this](const json& args, Completion done) {
    // The page may name the workstation's device id ({deviceId}); anything
    // else, or an id too long to be one, is not sent.
    std::string device_id;
    if (const auto it = args.find("deviceId");
        it != args.end() && it->is_string() && it->get_ref<const std::string&>().size() <= 100)
      device_id = it->get<std::string>();
    platform_.process.run_on_worker([this, done, device_id] {
      try {
        auto settings = update_settings_();
        settings.device_id = device_id;
        done.resolve(offers_.check(settings));
      } catch (const std::exception& e) {
        done.reject(e.what());
      }
    });
  });
  router_.add_operation("updater.install", [this](const json&, Completion done) {
    platform_.process.run_on_worker([this, done] {
      AfterUpdate next = AfterUpdate::Exit;
      try {
        const update::AvailableUpdate offered = offers_.offered();
        const auto package = update::download_verified_package(offered, update_settings_());
        next = platform_.process.install_update(package, offered.version);
      } catch (const std::exception& e) {
        done.reject(e.what());
        return;
      }
      // Settled by the end of the process: the page's promise stays pending.
      platform_.process.run_on_main([this, next] {
        platform_.dock.release_dock();
        if (next == AfterUpdate::Relaunch) platform_.process.relaunch();
        platform_.process.exit_process(0);
      });
    });
  });
}

}  // namespace orbia::host
