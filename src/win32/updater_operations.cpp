#include "host_commands.h"
#include "host_log.h"
#include "process_control.h"
#include "update/update_config.h"
#include "update/update_offers.h"
#include "update_install.h"

namespace orbia::win32 {

using host::Completion;
using nlohmann::json;

void install_updater(WinHost& app) {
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
      std::string version;
      try {
        const update::AvailableUpdate offered = offers->offered();
        version = offered.version;
        const auto package = update::download_verified_package(offered, update::packaged_settings());
        start_update(package, app.args);
      } catch (const std::exception& e) {
        done.reject(e.what());
        return;
      }
      // The installer runs: it waits for this program to end, replaces it and
      // starts it again with the same arguments.
      log_line("update " + version + ": installer started; ending");
      run_on_main([&app] {
        app.dock.release();
        exit_process(0);
      });
    });
  });
}

}  // namespace orbia::win32
