// Semantic versions (semver.org 2.0.0) and their precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbia::api {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // ignored by precedence

  std::string to_string() const;
};

// Strict parse of "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; one leading "v" or "V"
// is allowed (tags are often written so) and dropped.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0, >0 by semantic-version precedence.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace orbia::api
