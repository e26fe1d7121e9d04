#include <curl/curl.h>

#include <memory>

#include "update/url_check.h"

namespace orbia::update {

std::optional<std::string> absolute_url_problem(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  // Without a default scheme curl refuses anything that is not absolute.
  const CURLUcode rc = url ? curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
  if (rc == CURLUE_OK) return std::nullopt;
  return std::string(curl_url_strerror(rc));
}

}  // namespace orbia::update
