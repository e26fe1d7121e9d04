#include <gtest/gtest.h>

#include "time_text.h"

using orbia::api::iso_utc;
using orbia::api::iso_utc_ms;
using orbia::api::parse_iso_ms;

TEST(TimeText, ParsesWhatThePageSendsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::int64_t ms;  // -1: refused
  };
  const Case cases[] = {
      {"2026-11-20T12:00:00.000Z", 1795176000000},
      {"2026-11-20T12:00:00Z", 1795176000000},
      {"2026-11-20T12:00Z", 1795176000000},
      {"2026-11-20 12:00:00", 1795176000000},
      {"2026-11-20T06:00:00-06:00", 1795176000000},
      {"2026-11-20T12:00:00.5Z", 1795176000500},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2026-02-29T00:00:00Z", -1},
      {"2026-13-01T00:00:00Z", -1},
      {"2026-11-20", -1},
      {"2026-11-20T25:00:00Z", -1},
      {"2026-11-20T12:00:00+0600", -1},
      {"2026-11-20T12:00:00Zjunk", -1},
      {"mañana", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    auto got = parse_iso_ms(c.text);
    if (c.ms >= 0) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.ms) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}

TEST(TimeText, WritesUtc) {
  EXPECT_EQ(iso_utc(1795176000), "2026-11-20T12:00:00Z");
  EXPECT_EQ(iso_utc_ms(1795176000007), "2026-11-20T12:00:00.007Z");
  EXPECT_EQ(*parse_iso_ms(iso_utc_ms(1795176000123)), 1795176000123);
}
