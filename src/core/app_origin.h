// The application's own origin, orbia://app: the only origin whose top-level
// document may use the bridge and whose requests the page handler serves.
#pragma once

#include <string>
#include <string_view>

namespace orbia::host {

// Whether `uri` is a document of the app origin (scheme orbia, host app, no
// port or user part).
bool is_app_document(std::string_view uri);

// The embedded file a request path names: the start document for the origin
// root, percent-escapes decoded. Empty when the path cannot be decoded.
std::string page_path_for_request(std::string_view raw_path);

}  // namespace orbia::host
