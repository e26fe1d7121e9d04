// Strut arithmetic of the X11 docking side: what a strip reserves, how other
// windows' reservations shape a proposed strip, and the resulting work area.
#include <gtest/gtest.h>

#include <vector>

#include "dock/strut_geometry.h"

namespace orbia::dock {
namespace {

constexpr std::int32_t W = 3200;  // two monitors side by side: 1920 + 1280
constexpr std::int32_t H = 1080;
const Rect kLeftMonitor{0, 0, 1920, 1080};
const Rect kRightMonitor{1920, 0, 3200, 1024};

Strut right_strip(std::uint32_t width, std::uint32_t y0 = 0, std::uint32_t y1 = H - 1) {
  Strut s;
  s.right = width;
  s.right_start_y = y0;
  s.right_end_y = y1;
  return s;
}
Strut left_strip(std::uint32_t width, std::uint32_t y0 = 0, std::uint32_t y1 = H - 1) {
  Strut s;
  s.left = width;
  s.left_start_y = y0;
  s.left_end_y = y1;
  return s;
}
Strut top_panel(std::uint32_t height, std::uint32_t x0, std::uint32_t x1) {
  Strut s;
  s.top = height;
  s.top_start_x = x0;
  s.top_end_x = x1;
  return s;
}
Strut bottom_panel(std::uint32_t height, std::uint32_t x0, std::uint32_t x1) {
  Strut s;
  s.bottom = height;
  s.bottom_start_x = x0;
  s.bottom_end_x = x1;
  return s;
}

TEST(StrutGeometry, StripReservesFromTheScreenEdgeOverItsOwnHeight) {
  const Strut right = strut_for_strip(Edge::Right, Rect{2870, 0, 3200, 1024}, W);
  EXPECT_EQ(right.cardinals(), (std::array<std::uint32_t, 12>{0, 330, 0, 0, 0, 0, 0, 1023, 0, 0, 0, 0}));
  // A right strip on the left monitor also reserves the right monitor's width,
  // which the EWMH's screen-edge struts cannot avoid.
  const Strut inner = strut_for_strip(Edge::Right, Rect{1590, 0, 1920, 1080}, W);
  EXPECT_EQ(inner.right, 1610u);
  const Strut left = strut_for_strip(Edge::Left, Rect{1920, 24, 2250, 1024}, W);
  EXPECT_EQ(left.cardinals(), (std::array<std::uint32_t, 12>{2250, 0, 0, 0, 24, 1023, 0, 0, 0, 0, 0, 0}));
}

TEST(StrutGeometry, LegacyAndPartialValuesAreRead) {
  const std::vector<std::uint32_t> legacy{0, 40, 20, 0};
  const auto s = parse_strut(legacy, W, H);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->right, 40u);
  EXPECT_EQ(s->right_end_y, static_cast<std::uint32_t>(H - 1));
  EXPECT_EQ(s->top_end_x, static_cast<std::uint32_t>(W - 1));
  const std::vector<std::uint32_t> partial{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(parse_strut(partial, W, H)->cardinals()[11], 12u);
  EXPECT_FALSE(parse_strut(std::vector<std::uint32_t>{1, 2}, W, H));
}

TEST(StrutGeometry, OtherReservationsShapeAProposedStrip) {
  struct Case {
    const char* what;
    Edge edge;
    Rect proposed;
    std::vector<Strut> others;
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"nothing reserved", Edge::Right, {2870, 0, 3200, 1024}, {}, {2870, 0, 3200, 1024}},
      {"another right strip pushes inwards",
       Edge::Right,
       {2870, 0, 3200, 1024},
       {right_strip(50)},
       {2870, 0, 3150, 1024}},
      {"a right strip below our span is ignored",
       Edge::Right,
       {2870, 0, 3200, 500},
       {right_strip(50, 600, 1000)},
       {2870, 0, 3200, 500}},
      {"a right strip on the right monitor leaves the left monitor alone",
       Edge::Right,
       {1590, 0, 1920, 1080},
       {right_strip(330)},
       {1590, 0, 1920, 1080}},
      {"another left strip pushes inwards",
       Edge::Left,
       {0, 0, 330, 1080},
       {left_strip(64)},
       {64, 0, 330, 1080}},
      {"a left reservation is not a right one",
       Edge::Right,
       {1590, 0, 1920, 1080},
       {left_strip(64)},
       {1590, 0, 1920, 1080}},
      {"top and bottom panels shorten it",
       Edge::Left,
       {0, 0, 330, 1080},
       {top_panel(24, 0, 1919), bottom_panel(40, 0, 1919)},
       {0, 24, 330, 1040}},
      {"a panel over the other monitor does not",
       Edge::Left,
       {1920, 0, 2250, 1024},
       {top_panel(24, 0, 1919)},
       {1920, 0, 2250, 1024}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(avoid_struts(c.edge, c.proposed, c.others, W, H), c.expected) << c.what;
  }
}

TEST(StrutGeometry, WorkAreaIsTheMonitorLessEveryReservationOnIt) {
  struct Case {
    const char* what;
    Rect monitor;
    std::vector<Strut> struts;
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"free monitor", kLeftMonitor, {}, kLeftMonitor},
      {"right strip on the right monitor", kRightMonitor, {right_strip(330, 0, 1023)}, {1920, 0, 2870, 1024}},
      {"the same strip leaves the left monitor whole",
       kLeftMonitor,
       {right_strip(330, 0, 1023)},
       kLeftMonitor},
      {"left strip and top panel",
       kLeftMonitor,
       {left_strip(330), top_panel(24, 0, 3199)},
       {330, 24, 1920, 1080}},
      {"bottom panel on the right monitor only", kLeftMonitor, {bottom_panel(100, 1920, 3199)}, kLeftMonitor},
      {"bottom panel reaching up into the right monitor",
       kRightMonitor,
       {bottom_panel(100, 1920, 3199)},
       {1920, 0, 3200, 980}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(work_area(c.monitor, c.struts, W, H), c.expected) << c.what;
  }
}

TEST(StrutGeometry, NearestMonitorByOverlapThenByDistance) {
  const std::vector<Rect> monitors{kLeftMonitor, kRightMonitor};
  EXPECT_EQ(nearest_monitor({1800, 0, 2130, 580}, monitors), kRightMonitor) << "mostly right";
  EXPECT_EQ(nearest_monitor({1700, 0, 2030, 580}, monitors), kLeftMonitor) << "mostly left";
  EXPECT_EQ(nearest_monitor({-500, 100, -200, 300}, monitors), kLeftMonitor) << "off to the left";
  EXPECT_EQ(nearest_monitor({3300, 1100, 3400, 1200}, monitors), kRightMonitor) << "off below right";
  EXPECT_FALSE(nearest_monitor({0, 0, 10, 10}, std::vector<Rect>{}));
}

}  // namespace
}  // namespace orbia::dock
