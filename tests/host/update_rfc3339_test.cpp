// The publication date must be RFC 3339 or the manifest is refused (the
// version rules are tested with their code, in tests/common/).
#include <gtest/gtest.h>

#include "update/rfc3339.h"

namespace orbia::update {
namespace {

TEST(Rfc3339, AcceptsTheFormsItAllows) {
  struct Case {
    const char* text;
    // Minutes from UTC, with the sign as written.
    int offset;
  };
  // -06:00 gives -360 and +05:30 gives 5 * 60 + 30 = 330. Lowercase separators and second 60 are
  // accepted. 2000 is a leap year because it divides by 400.
  const Case good[] = {{"2026-11-20T12:00:00Z", 0},        {"2026-11-20t12:00:00z", 0},
                       {"2026-11-20T12:00:00.123456Z", 0}, {"2026-11-20T12:00:00-06:00", -360},
                       {"2026-11-20T12:00:00+05:30", 330}, {"2024-02-29T00:00:00Z", 0},
                       {"2016-12-31T23:59:60Z", 0},        {"2000-02-29T23:59:59+00:00", 0}};
  for (const auto& c : good) {
    const auto t = parse_rfc3339(c.text);
    // ASSERT, not EXPECT, as the next line dereferences the result.
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->offset_minutes, c.offset) << c.text;
  }
  const auto t = parse_rfc3339("2026-11-20T12:34:56.5-06:00");
  ASSERT_TRUE(t);
  // The fields hold the time as written, not converted to UTC: the hour stays 12 despite the
  // offset of -06:00.
  EXPECT_EQ(std::tie(t->year, t->month, t->day, t->hour, t->minute, t->second),
            std::make_tuple(2026, 11, 20, 12, 34, 56));
  // The fraction is kept as its digits, without the point.
  EXPECT_EQ(t->fraction, "5");
}

TEST(Rfc3339, RefusesEverythingElse) {
  // Several rows sit just past an accepted value: second 61 where 60 is allowed, and 29 February
  // in 1900, which divides by 100 but not by 400.
  const char* bad[] = {"",
                       "2026-11-20",
                       "2026-11-20T12:00:00",   // no offset
                       "2026-11-20 12:00:00Z",  // space separator
                       "2026-11-20T12:00Z",     // no seconds
                       "2026-13-01T00:00:00Z",  // month
                       "2026-00-01T00:00:00Z",
                       "2023-02-29T00:00:00Z",  // not a leap year
                       "1900-02-29T00:00:00Z",  // century rule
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
    // Declared inside the loop, so a reason left by an earlier row can't satisfy the check for
    // this one.
    std::string why;
    EXPECT_FALSE(parse_rfc3339(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

}  // namespace
}  // namespace orbia::update
