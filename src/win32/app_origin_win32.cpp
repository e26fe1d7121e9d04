// The app origin's rules (core/app_origin.h) for the Windows host, which has
// no GLib. WebView2 hands over addresses in normalised form, so the origin
// test reads the text directly: scheme "orbia" in any case, then exactly the
// host "app" with no port or user part, then the path, query or end.
#include "app_origin.h"

#include <cctype>

#include "app_config.h"

namespace orbia::host {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_app_document(std::string_view uri) {
  const std::string_view scheme = kAppScheme;
  if (uri.size() < scheme.size() + 3) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
  }
  std::string_view rest = uri.substr(scheme.size());
  if (rest.substr(0, 3) != "://") return false;
  rest.remove_prefix(3);
  if (rest.substr(0, kAppHost.size()) != kAppHost) return false;
  rest.remove_prefix(kAppHost.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string page_path_for_request(std::string_view raw_path) {
  if (raw_path.empty() || raw_path == "/") return "/index.html";
  // Escapes that do not decode, or that would decode to a NUL or to a slash
  // inside a segment, make the path unusable.
  std::string path;
  for (std::size_t i = 0; i < raw_path.size(); ++i) {
    if (raw_path[i] != '%') {
      path += raw_path[i];
      continue;
    }
    if (i + 2 >= raw_path.size()) return {};
    const int high = hex_value(raw_path[i + 1]);
    const int low = hex_value(raw_path[i + 2]);
    if (high < 0 || low < 0) return {};
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0' || c == '/') return {};
    path += c;
    i += 2;
  }
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

}  // namespace orbia::host
