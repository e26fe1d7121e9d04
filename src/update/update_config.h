// The updater's packaged settings: the update endpoint and the update public
// key are build settings (ORBIA_UPDATE_ENDPOINT, ORBIA_UPDATE_PUBKEY); the
// version is the program's, the target this build's. Kept in a file of its
// own so a test build can link the same program with a key it generated.
#pragma once

#include "updater.h"

namespace orbia::update {

UpdaterSettings packaged_settings();

}  // namespace orbia::update
