// The web view's requests under the app's own origin (orbia://app/…),
// answered from the page files compiled into the program: what
// WebResourceRequested hands to WebView2 as a response.
#pragma once

#include <string>
#include <string_view>

namespace orbia::win32 {

struct PageResource {
  int status = 404;
  std::wstring reason;
  std::wstring headers;  // "Name: value" lines joined by CR LF
  std::string body;
};

// The path of an address (after the authority, before any query or
// fragment), still percent-escaped; "/" when it has none.
std::string_view address_path(std::string_view uri);

PageResource page_resource_for(std::wstring_view method, std::wstring_view uri);

}  // namespace orbia::win32
