// The one reading of versions that both the widget (is an offered update
// newer?) and the server (is a published release newer than the last?) use.
#include <gtest/gtest.h>

#include "common/semver.h"

namespace orbia {
namespace {

SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  if (!parsed) ADD_FAILURE() << "not parsed: " << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, AcceptsAndRefuses) {
  // Accepted versions print back as written.
  const char* good[] = {"0.0.0",
                        "1.7.1",
                        "1.8.0",
                        "10.20.30",
                        "1.0.0-alpha",
                        "1.0.0-alpha.1",
                        "1.0.0-alpha-1",
                        "1.0.0-0.3.7",
                        "1.0.0-x.7.z.92",
                        "1.0.0-x-y-z.--",
                        "1.0.0+20130313144700",
                        "1.0.0-beta+exp.sha.5114f85",
                        "2.0.0-rc.1+build.5",
                        "18446744073709551615.0.0",
                        "1.0.0-18446744073709551616"};
  for (const char* text : good) {
    const auto parsed = parse_semver(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->to_string(), text);
  }
  const char* bad[] = {"",       "1",          "1.2",       "1.2.3.4",  "01.2.3",
                       "1.02.3", "1.2.03",     "1.2.3-",    "1.2.3-01", "1.2.3-a..b",
                       "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", "1.8.0-ä",  "v1.2.3",
                       " 1.2.3", "1.2.3 ",     "a.b.c",     "-1.2.3",   "18446744073709551616.0.0"};
  for (const char* text : bad) {
    std::string why;
    EXPECT_FALSE(parse_semver(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(SemVer, PrecedenceFollowsTheSemanticVersioningRules) {
  // semver.org's own chain with the widget's releases between: each lower
  // than the next, every pair compared both ways.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.1.0",       "1.7.0",         "1.7.1-rc.1",
                         "1.7.1",       "1.7.2",         "1.8.0",
                         "1.10.0",      "2.0.0"};
  const std::size_t n = std::size(chain);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_EQ(compare_precedence(v(chain[i]), v(chain[j])), i <=> j) << chain[i] << " vs " << chain[j];
    }
  }
  struct Case {
    const char *a, *b;
    std::strong_ordering want;
    const char* why;
  };
  const Case cases[] = {
      {"1.7.1+build.5", "1.7.1", std::strong_ordering::equal, "build ignored"},
      {"1.8.0+a", "1.8.0+b", std::strong_ordering::equal, "build ignored"},
      {"1.0.0-2", "1.0.0-10", std::strong_ordering::less, "numeric, not textual"},
      {"1.0.0-999", "1.0.0-a", std::strong_ordering::less, "numbers below words"},
      {"1.0.0-18446744073709551616", "1.0.0-18446744073709551615", std::strong_ordering::greater,
       "numbers past 64 bits"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_precedence(v(c.a), v(c.b)), c.want) << c.a << " vs " << c.b << ": " << c.why;
}

TEST(SemVer, PrefixesAreDroppedAsEachUseWritesThem) {
  struct Case {
    const char* text;
    const char* tag;      // strip_tag_v: one "v" or "V"
    const char* offered;  // strip_leading_v: every lower-case "v"
  };
  const Case cases[] = {
      {"1.8.0", "1.8.0", "1.8.0"},    {"v1.8.0", "1.8.0", "1.8.0"},      {"V2.0.0", "2.0.0", "V2.0.0"},
      {"vv1.8.0", "v1.8.0", "1.8.0"}, {"1.8.0-v", "1.8.0-v", "1.8.0-v"}, {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_tag_v(c.text), c.tag) << c.text;
    EXPECT_EQ(strip_leading_v(c.text), c.offered) << c.text;
  }
  // A tag keeps its parts: what the server stores is the version without it.
  EXPECT_EQ(parse_semver(strip_tag_v("V2.0.0-rc.1+build.5"))->to_string(), "2.0.0-rc.1+build.5");
  EXPECT_FALSE(parse_semver(strip_tag_v("vv1.8.0")));
}

}  // namespace
}  // namespace orbia
