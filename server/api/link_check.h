// The check of a promotion's embedded link when it is saved: one short GET
// (redirects followed, headers only, no cookies or credentials) that tells
// whether a workstation will be able to show the page in its frame.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orbia::api {

struct LinkCheckSettings {
  std::chrono::milliseconds timeout{4000};  // the whole check
  // Loopback addresses (a test suite's local servers). Private, link-local
  // and other non-public addresses are refused whatever this says.
  bool allow_loopback = false;
};

// Runs the check on the calling thread, within `timeout`. Nothing when the
// page can be framed; else the warning the editor shows (Spanish).
std::optional<std::string> check_frame_link(std::string_view url, const LinkCheckSettings& settings);

}  // namespace orbia::api
