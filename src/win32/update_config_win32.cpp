// The updater's packaged settings on Windows: target windows-x86_64.
#include "update/update_config.h"

#if !defined(ORBIA_UPDATE_ENDPOINT) || !defined(ORBIA_UPDATE_PUBKEY) || !defined(ORBIA_VERSION)
#error "the build defines ORBIA_UPDATE_ENDPOINT, ORBIA_UPDATE_PUBKEY and ORBIA_VERSION"
#endif

namespace orbia::update {

UpdaterSettings packaged_settings() {
  return UpdaterSettings{{ORBIA_UPDATE_ENDPOINT}, ORBIA_UPDATE_PUBKEY, ORBIA_VERSION, "windows", "x86_64"};
}

}  // namespace orbia::update
