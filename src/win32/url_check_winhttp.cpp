// A manifest's `url` must be absolute (update/url_check.h): WinHTTP's parser
// on Windows.
#include <windows.h>
#include <winhttp.h>

#include "text_convert.h"
#include "update/url_check.h"

namespace orbia::update {

std::optional<std::string> absolute_url_problem(const std::string& text) {
  const std::wstring url = win32::widen(text);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = static_cast<DWORD>(-1);
  if (text.empty() || !WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || parts.dwHostNameLength == 0) {
    return std::string("not an absolute http or https address");
  }
  return std::nullopt;
}

}  // namespace orbia::update
