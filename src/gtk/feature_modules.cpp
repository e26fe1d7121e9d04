#include "feature_modules.h"

namespace orbia::host {

void install_feature_modules(HostApp& app) {
  install_autostart(app);
  install_session_lock(app);
}

}  // namespace orbia::host
