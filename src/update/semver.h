// Semantic versions (major.minor.patch, optional pre-release and build parts)
// and their precedence, for deciding whether an offered update is newer.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbia::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // ignored by precedence

  std::string to_string() const;
};

// Nothing when `text` is not a semantic version; `error` then says why.
std::optional<SemVer> parse_semver(std::string_view text, std::string* error = nullptr);

// Precedence: build metadata does not count, a pre-release ranks below its
// release, identifiers compare numerically or in ASCII order.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Offered versions may be written "v1.8.0" (or "vv1.8.0"): every leading
// lower-case "v" goes.
std::string_view strip_leading_v(std::string_view text);

}  // namespace orbia::update
