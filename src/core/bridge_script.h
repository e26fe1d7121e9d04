// The page's side of the bridge (bridge_script.js, compiled in as text) with
// this run's token and the offered operations filled in; both hosts inject it
// into the app's own top-level document.
#pragma once

#include <string>

#include "bridge_router.h"

namespace orbia::host {

std::string bridge_script_for(const BridgeRouter& router);

}  // namespace orbia::host
