#include "app_scheme.h"

#include <cstring>
#include <string>

#include "app_config.h"
#include "app_origin.h"
#include "embedded_assets.h"
#include "page_files.h"

namespace orbia::host {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             std::string_view mime_type) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(mime_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The type as a header too, so the page's fetch() sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_document(uri)) {
    respond(request, 404, "Not Found", "Not Found", "text/plain");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    respond(request, 405, "Method Not Allowed", "Method Not Allowed", "text/plain");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = page_path_for_request(raw_path ? raw_path : "");
  PageFile file = load_page_file(web::embedded_files(), path);
  switch (file.lookup) {
    case PageFile::Lookup::Found:
      respond(request, 200, "OK", std::move(file.bytes), file.mime_type);
      return;
    case PageFile::Lookup::Corrupt:
      respond(request, 500, "Internal Server Error", "Internal Server Error", "text/plain");
      return;
    case PageFile::Lookup::NotFound:
      respond(request, 404, "Not Found", "Not Found", "text/plain");
      return;
  }
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace orbia::host
