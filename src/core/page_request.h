// The answer to one request for a page file under the app's own origin, the
// same on every host: `/` is the start document, other methods than GET and
// HEAD are refused, an unknown path is 404 and an entry that does not
// decompress is 500. The hosts only carry the answer to their web view.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "embedded_assets.h"

namespace orbia::host {

struct PageResponse {
  int status = 404;
  std::string_view reason;
  std::string_view mime_type;
  std::string body;
};

// `app_origin`: the request's address is the app's own origin (see
// app_origin.h); `raw_path` is its path, still percent-escaped.
PageResponse answer_page_request(std::span<const web::EmbeddedFile> table, std::string_view method,
                                 bool app_origin, std::string_view raw_path);

}  // namespace orbia::host
