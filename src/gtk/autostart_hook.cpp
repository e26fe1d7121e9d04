#include "app_config.h"
#include "autostart/xdg_autostart.h"
#include "host_services.h"
#include "lifecycle/process_start.h"

namespace orbia::host {

void install_autostart(HostApp& app) {
  app.on_started.push_back([] {
    // Written at every start; any failure is ignored.
    if (const auto exe = lifecycle::executable_path()) {
      autostart::enable(kProductName, *exe, {});
    }
  });
}

}  // namespace orbia::host
