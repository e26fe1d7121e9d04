// RFC 3339 date-times, as the update manifest's `pub_date` carries them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbia::update {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string fraction;    // digits after the decimal point, may be empty
  int offset_minutes = 0;  // east of UTC; "Z" is 0
};

// Accepts full-date "T" full-time (lower-case "t" and "z" as well), leap
// seconds, and offsets "Z" or ±hh:mm. Nothing otherwise, with `error` set.
std::optional<DateTime> parse_rfc3339(std::string_view text, std::string* error = nullptr);

}  // namespace orbia::update
