// Version precedence decides whether an offered update is installed; the
// publication date must be RFC 3339 or the manifest is refused.
#include <gtest/gtest.h>

#include "update/rfc3339.h"
#include "update/semver.h"

namespace orbia::update {
namespace {

SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  if (!parsed) ADD_FAILURE() << "not parsed: " << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, AcceptsAndRefuses) {
  const char* good[] = {"0.0.0", "1.7.1", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1",
                        "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0+20130313144700",
                        "1.0.0-beta+exp.sha.5114f85", "1.0.0-x-y-z.--", "18446744073709551615.0.0"};
  for (const char* text : good) {
    const auto parsed = parse_semver(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->to_string(), text);
  }
  const char* bad[] = {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                       "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", "v1.2.3",
                       " 1.2.3", "1.2.3 ", "a.b.c", "-1.2.3", "18446744073709551616.0.0"};
  for (const char* text : bad) {
    std::string why;
    EXPECT_FALSE(parse_semver(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(SemVer, PrecedenceFollowsTheSemanticVersioningRules) {
  // Each is strictly lower than the next.
  const char* ascending[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",       "1.0.0",         "1.7.0",
                             "1.7.1-rc.1",       "1.7.1",         "1.7.2",
                             "1.8.0",            "1.10.0",        "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(compare_precedence(v(ascending[i]), v(ascending[i + 1])) < 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(v(ascending[i + 1]), v(ascending[i])) > 0)
        << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_TRUE(compare_precedence(v("1.7.1+build.5"), v("1.7.1")) == 0) << "build ignored";
  EXPECT_TRUE(compare_precedence(v("1.0.0-2"), v("1.0.0-10")) < 0) << "numeric, not textual";
  EXPECT_TRUE(compare_precedence(v("1.0.0-999"), v("1.0.0-a")) < 0) << "numbers below words";
}

TEST(SemVer, EveryLeadingLowerCaseVIsRemoved) {
  EXPECT_EQ(strip_leading_v("v1.8.0"), "1.8.0");
  EXPECT_EQ(strip_leading_v("vv1.8.0"), "1.8.0");
  EXPECT_EQ(strip_leading_v("1.8.0"), "1.8.0");
  EXPECT_EQ(strip_leading_v("V1.8.0"), "V1.8.0");
  EXPECT_EQ(strip_leading_v("1.8.0-v"), "1.8.0-v");
}

TEST(Rfc3339, AcceptsTheFormsItAllows) {
  struct Case {
    const char* text;
    int offset;
  };
  const Case good[] = {{"2026-11-20T12:00:00Z", 0},         {"2026-11-20t12:00:00z", 0},
                       {"2026-11-20T12:00:00.123456Z", 0},  {"2026-11-20T12:00:00-06:00", -360},
                       {"2026-11-20T12:00:00+05:30", 330},  {"2024-02-29T00:00:00Z", 0},
                       {"2016-12-31T23:59:60Z", 0},         {"2000-02-29T23:59:59+00:00", 0}};
  for (const auto& c : good) {
    const auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->offset_minutes, c.offset) << c.text;
  }
  const auto t = parse_rfc3339("2026-11-20T12:34:56.5-06:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(std::tie(t->year, t->month, t->day, t->hour, t->minute, t->second),
            std::make_tuple(2026, 11, 20, 12, 34, 56));
  EXPECT_EQ(t->fraction, "5");
}

TEST(Rfc3339, RefusesEverythingElse) {
  const char* bad[] = {"",
                       "2026-11-20",
                       "2026-11-20T12:00:00",        // no offset
                       "2026-11-20 12:00:00Z",       // space separator
                       "2026-11-20T12:00Z",          // no seconds
                       "2026-13-01T00:00:00Z",       // month
                       "2026-00-01T00:00:00Z",
                       "2023-02-29T00:00:00Z",       // not a leap year
                       "1900-02-29T00:00:00Z",       // century rule
                       "2026-04-31T00:00:00Z",
                       "2026-11-20T24:00:00Z",
                       "2026-11-20T12:60:00Z",
                       "2026-11-20T12:00:61Z",
                       "2026-11-20T12:00:00.Z",
                       "2026-11-20T12:00:00+0600",
                       "2026-11-20T12:00:00+24:00",
                       "2026-11-20T12:00:00Zjunk",
                       "26-11-20T12:00:00Z",
                       "20 de noviembre"};
  for (const char* text : bad) {
    std::string why;
    EXPECT_FALSE(parse_rfc3339(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

}  // namespace
}  // namespace orbia::update
