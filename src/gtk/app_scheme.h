// Serves the embedded page files under orbia://app/.
#pragma once

#include <webkit2/webkit2.h>

namespace orbia::host {

// Registers the scheme on `context`: secure (the page is a secure context,
// for Web Crypto and the like) and CORS-enabled. Not "local": WebKit would
// then refuse the page's own same-origin fetches. Documents of the app that
// end up inside a frame get no bridge (it is injected into the top frame
// only), so other pages loading them gain nothing.
void register_app_scheme(WebKitWebContext* context);

}  // namespace orbia::host
