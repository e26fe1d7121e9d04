// How times appear in answers. Times the page parses get ISO 8601 in UTC
// ("2026-11-04T15:30:00Z"), which every web view reads; times it only shows
// get "YYYY-MM-DD HH:MM:SS" in the server's local time zone (set TZ for the
// deployment's zone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbia::api {

std::string iso_utc(std::int64_t unix_seconds);
std::string iso_utc_ms(std::int64_t unix_ms);
std::string local_display(std::int64_t unix_seconds);

// Reads "YYYY-MM-DDTHH:MM[:SS[.fff]]" followed by "Z", an offset "+HH:MM" /
// "-HH:MM", or nothing (taken as UTC); a blank may stand for the "T".
// Answers milliseconds since the epoch.
std::optional<std::int64_t> parse_iso_ms(std::string_view text);

}  // namespace orbia::api
