#include "update_config.h"

#if !defined(ORBIA_UPDATE_ENDPOINT) || !defined(ORBIA_UPDATE_PUBKEY) || !defined(ORBIA_VERSION)
#error "the build defines ORBIA_UPDATE_ENDPOINT, ORBIA_UPDATE_PUBKEY and ORBIA_VERSION"
#endif

namespace orbia::update {

namespace {

// The operating system half of this build's update target.
#ifdef _WIN32
constexpr const char* kTargetOs = "windows";
#else
constexpr const char* kTargetOs = "linux";
#endif

}  // namespace

UpdaterSettings packaged_settings() {
  return UpdaterSettings{
      {ORBIA_UPDATE_ENDPOINT}, ORBIA_UPDATE_PUBKEY, ORBIA_VERSION, kTargetOs, "x86_64", ""};
}

}  // namespace orbia::update
