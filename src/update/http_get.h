// One GET request over libcurl (http and https only, redirects followed),
// with a cap on the body so a hostile server cannot exhaust memory.
#pragma once

#include <cstddef>
#include <string>

#include "update_error.h"

namespace orbia::update {

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpRequest {
  std::string url;
  std::string accept;
  std::size_t max_body_bytes = 1 << 20;
  long connect_timeout_seconds = 15;
  long total_timeout_seconds = 60;
};

// Throws UpdateError on a transport failure (no answer, timeout, body too
// large); any HTTP status is an answer.
HttpResponse http_get(const HttpRequest& request);

}  // namespace orbia::update
