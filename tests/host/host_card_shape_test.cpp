// The window outline used without a compositor: it must cover the card and
// nothing of the margin or the rounded-off corners, for any window size.
#include <gtest/gtest.h>

#include <numbers>

#include "card_shape.h"

namespace orbia::host {
namespace {

bool covers(const std::vector<Area>& shape, int x, int y) {
  for (const Area& a : shape)
    if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) return true;
  return false;
}

long area(const std::vector<Area>& shape) {
  long total = 0;
  for (const Area& a : shape) total += long(a.width) * a.height;
  return total;
}

TEST(CardShape, CoversTheCardAndLeavesTheMarginAndCornersOut) {
  const Size window{330, 580};
  const auto shape = card_shape(window);
  // Rows never overlap or leave gaps: each pixel row of the card appears once.
  int next_row = kCardInset;
  for (const Area& a : shape) {
    EXPECT_EQ(a.y, next_row);
    EXPECT_GT(a.width, 0);
    next_row = a.y + a.height;
  }
  EXPECT_EQ(next_row, window.height - kCardInset);

  struct Probe {
    int x, y;
    bool inside;
  };
  const Probe probes[] = {
      {0, 0, false},                       // window corner, in the margin
      {kCardInset - 1, 300, false},        // left margin
      {329 - kCardInset + 1, 300, false},  // right margin
      {165, 579 - kCardInset + 1, false},  // bottom margin
      {kCardInset, kCardInset, false},     // the card's bounding corner is rounded off
      {321, 571, false},                   // same, bottom right
      {kCardInset + 3, kCardInset + 3, false},
      {kCardInset, 300, true},                   // straight left edge
      {321, 300, true},                          // straight right edge
      {165, kCardInset, true},                   // top edge between the corners
      {165, 571, true},                          // bottom edge between the corners
      {kCardInset + 10, kCardInset + 10, true},  // inside the corner's arc
      {165, 290, true},
  };
  for (const Probe& p : probes) EXPECT_EQ(covers(shape, p.x, p.y), p.inside) << p.x << "," << p.y;

  // Matches the rounded rectangle's area to within a pixel row of rounding.
  const double w = 330 - 2 * kCardInset, h = 580 - 2 * kCardInset, r = kCardRadius;
  const double exact = w * h - (4 - std::numbers::pi) * r * r;
  EXPECT_NEAR(double(area(shape)), exact, 2 * r);
}

TEST(CardShape, SymmetricLeftRightAndTopBottom) {
  // Each mirror on its own: a shape turned half round onto itself (one pair
  // of opposite corners rounded differently from the other) is not enough.
  for (const Size window : {Size{401, 733}, Size{330, 580}}) {
    const auto shape = card_shape(window);
    for (int y = 0; y < window.height; ++y)
      for (int x = 0; x < window.width; ++x) {
        ASSERT_EQ(covers(shape, x, y), covers(shape, window.width - 1 - x, y))
            << "left-right at " << x << "," << y << " in " << window.width << "x" << window.height;
        ASSERT_EQ(covers(shape, x, y), covers(shape, x, window.height - 1 - y))
            << "top-bottom at " << x << "," << y << " in " << window.width << "x" << window.height;
      }
  }
}

TEST(CardShape, SmallWindows) {
  EXPECT_TRUE(card_shape({16, 580}).empty());  // nothing left inside the margins
  EXPECT_TRUE(card_shape({0, 0}).empty());
  // A card thinner than two radii gets a radius of half its side, never
  // negative widths or rows outside the window.
  const auto thin = card_shape({40, 580});
  ASSERT_FALSE(thin.empty());
  for (const Area& a : thin) {
    EXPECT_GE(a.x, kCardInset);
    EXPECT_LE(a.x + a.width, 40 - kCardInset);
    EXPECT_GT(a.width, 0);
  }
  // No rounding at all: one rectangle, the whole card.
  const auto square = card_shape({100, 100}, 8, 0);
  ASSERT_EQ(square.size(), 1u);
  EXPECT_EQ(area(square), 84L * 84L);
}

}  // namespace
}  // namespace orbia::host
