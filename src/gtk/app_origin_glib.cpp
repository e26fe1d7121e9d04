#include "app_origin.h"

#include <glib.h>

#include "app_config.h"

namespace orbia::host {

bool is_app_document(std::string_view uri) {
  std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme && host && g_ascii_strcasecmp(scheme, std::string(kAppScheme).c_str()) == 0 &&
            std::string_view(host) == kAppHost && g_uri_get_port(parsed) == -1 &&
            g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ok;
}

std::string page_path_for_request(std::string_view raw_path) {
  if (raw_path.empty() || raw_path == "/") return "/index.html";
  std::string escaped(raw_path);
  // Refuses escapes that would decode to a NUL or a slash inside a segment.
  gchar* decoded = g_uri_unescape_string(escaped.c_str(), "/");
  if (!decoded) return {};
  std::string path = decoded;
  g_free(decoded);
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

}  // namespace orbia::host
