#include <gtest/gtest.h>

#include "semver.h"

using orbia::api::compare_semver;
using orbia::api::parse_semver;

TEST(SemVer, ParsesValidAndRefusesInvalid) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: refused
  };
  const Case cases[] = {
      {"1.8.0", "1.8.0"},
      {"v1.8.0", "1.8.0"},
      {"V2.0.0-rc.1+build.5", "2.0.0-rc.1+build.5"},
      {"0.0.0", "0.0.0"},
      {"1.0.0-alpha-1", "1.0.0-alpha-1"},
      {"1.8", nullptr},
      {"1.8.0.1", nullptr},
      {"01.8.0", nullptr},
      {"1.08.0", nullptr},
      {"1.8.0-01", nullptr},
      {"1.8.0-", nullptr},
      {"1.8.0+", nullptr},
      {"1.8.0-a..b", nullptr},
      {"1.8.0-ä", nullptr},
      {"vv1.8.0", nullptr},
      {"", nullptr},
      {" 1.8.0", nullptr},
      {"18446744073709551616.0.0", nullptr},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    if (c.normalised) {
      ASSERT_TRUE(v.has_value()) << c.text;
      EXPECT_EQ(v->to_string(), c.normalised) << c.text;
    } else {
      EXPECT_FALSE(v.has_value()) << c.text;
    }
  }
}

TEST(SemVer, PrecedenceFollowsTheStandardChain) {
  // semver.org's own example, each lower than the next.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0"};
  const std::size_t n = sizeof chain / sizeof chain[0];
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const int got = compare_semver(*parse_semver(chain[i]), *parse_semver(chain[j]));
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ((got > 0) - (got < 0), want) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(SemVer, BuildMetadataDoesNotCount) {
  EXPECT_EQ(compare_semver(*parse_semver("1.8.0+a"), *parse_semver("1.8.0+b")), 0);
}
