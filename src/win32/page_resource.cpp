#include "page_resource.h"

#include "app_origin.h"
#include "embedded_assets.h"
#include "page_request.h"
#include "text_convert.h"

namespace orbia::win32 {

std::string_view address_path(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  std::string_view rest = uri.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  return rest.substr(slash);
}

PageResource page_resource_for(std::wstring_view method, std::wstring_view uri) {
  const std::string address = narrow(uri);
  host::PageResponse answer = host::answer_page_request(
      web::embedded_files(), narrow(method), host::is_app_document(address), address_path(address));
  PageResource resource;
  resource.status = answer.status;
  resource.reason = widen(answer.reason);
  // The type as a header: module scripts (text/javascript) are refused
  // without it, and the page's own fetch() reads it.
  resource.headers = L"Content-Type: " + widen(answer.mime_type);
  resource.body = std::move(answer.body);
  return resource;
}

}  // namespace orbia::win32
