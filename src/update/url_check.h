// Whether a manifest's `url` is an absolute address, by the platform's own
// URL parser (libcurl on Linux, WinHTTP on Windows).
#pragma once

#include <optional>
#include <string>

namespace orbia::update {

// Nothing when `text` is an absolute URL; otherwise the parser's reason.
std::optional<std::string> absolute_url_problem(const std::string& text);

}  // namespace orbia::update
