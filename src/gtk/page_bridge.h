// Connects the page's `window.orbiaHost` with the contract's router. Transport: a WebKit
// script message handler with replies; the bridge script goes into the app's
// top-level document only and carries the per-run token (src/README.md).
#pragma once

#include "host_app.h"

namespace orbia::host {

inline constexpr const char* kBridgeChannel = "orbiaHost";

// Call once the contract exists: the page's object offers exactly the
// operations its router holds now.
void install_page_bridge(HostApp& app, WebKitUserContentManager* content);

}  // namespace orbia::host
