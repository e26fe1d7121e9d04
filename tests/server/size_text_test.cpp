/*
 * Compares size_text with a table of byte counts, from 0 to 3 GiB, and the text expected for each.
 */
#include <gtest/gtest.h>

#include "size_text.h"

TEST(SizeText, StatesEveryLimitInItsUnitWithoutRoundingUp) {
  // Whole amounts carry no decimal; others take one digit after a comma, as 1536 KiB, which is 1,5
  // MiB.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {50ULL * 1024 * 1024, "50 MiB"},
      {5ULL * 1024 * 1024, "5 MiB"},
      {1024 * 1024, "1 MiB"},
      {1536 * 1024, "1,5 MiB"},
      {2 * 1024 * 1024 - 1, "1,9 MiB"},  // cut, never stated above the limit
      {512 * 1024, "512 KiB"},           // under a MiB: not "0 MiB"
      {1024 * 1024 - 1, "1023,9 KiB"},
      {1024, "1 KiB"},
      {900, "900 bytes"},
      {1, "1 byte"},
      {0, "0 bytes"},
      {256ULL * 1024 * 1024, "256 MiB"},
      {3ULL * 1024 * 1024 * 1024, "3 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(orbia::api::size_text(c.bytes), c.text) << c.bytes;
}
