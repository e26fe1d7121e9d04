#include "host_services.h"

namespace orbia::host {

void install_host_services(HostApp& app) {
  install_autostart(app);
  install_session_lock(app);
}

}  // namespace orbia::host
