// Test builds only: the updater settings of a copy of the program that the
// self-update test runs. The shipped program has its endpoint and public key
// built in (src/update/update_config.cpp); this copy takes them from the
// environment, so the test can make its own key pair with minisign at run
// time and serve the manifest on a port of its choosing. Linked as an object
// file, it takes the place of the built-in settings.
#include <cstdlib>

#include "update/update_config.h"

namespace orbia::update {

UpdaterSettings packaged_settings() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  return UpdaterSettings{{env("ORBIA_TEST_UPDATE_ENDPOINT")},
                         env("ORBIA_TEST_UPDATE_PUBKEY"),
                         ORBIA_VERSION,
                         "linux",
                         "x86_64",
                         ""};
}

}  // namespace orbia::update
