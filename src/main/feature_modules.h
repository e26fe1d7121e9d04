// The seam between the host and the feature modules built beside it in src/
// (docking, restart and uninstall, updates, start at log-on). Each module adds
// its commands, bridge operations and hooks here; what a module not yet
// linked would do has a plain default.
#pragma once

#include "host_app.h"

namespace orbia::host {

// Runs before the page bridge is installed, so operations added here are
// offered to the page.
void install_feature_modules(HostApp& app);

}  // namespace orbia::host
