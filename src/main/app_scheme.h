// Serves the embedded page files under orbia://app/.
#pragma once

#include <webkit2/webkit2.h>

namespace orbia::host {

// Registers the scheme on `context`: secure (the page is a secure context,
// for Web Crypto and the like), CORS-enabled, and local, so that no web page
// of another origin can load or frame the app's documents.
void register_app_scheme(WebKitWebContext* context);

}  // namespace orbia::host
