#include "page_request.h"

#include "app_origin.h"
#include "page_files.h"

namespace orbia::host {
namespace {

PageResponse plain(int status, std::string_view reason) {
  return {status, reason, "text/plain", std::string(reason)};
}

}  // namespace

PageResponse answer_page_request(std::span<const web::EmbeddedFile> table, std::string_view method,
                                 bool app_origin, std::string_view raw_path) {
  if (!app_origin) return plain(404, "Not Found");
  if (!method.empty() && method != "GET" && method != "HEAD") return plain(405, "Method Not Allowed");
  PageFile file = load_page_file(table, page_path_for_request(raw_path));
  switch (file.lookup) {
    case PageFile::Lookup::Found: return {200, "OK", file.mime_type, std::move(file.bytes)};
    case PageFile::Lookup::Corrupt: return plain(500, "Internal Server Error");
    case PageFile::Lookup::NotFound: break;
  }
  return plain(404, "Not Found");
}

}  // namespace orbia::host
