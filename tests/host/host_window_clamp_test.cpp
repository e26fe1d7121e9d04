// Keeping the window on its monitor after a move: the tolerance on every edge
// of both axes, monitors away from the origin, and the cases that leave the
// window alone.
#include <gtest/gtest.h>

#include <ostream>

#include <optional>

#include "window_clamp.h"

namespace orbia::host {
namespace {

constexpr Area kPrimary{0, 0, 1920, 1080};
constexpr Area kRightOfPrimary{1920, 0, 1280, 1024};
constexpr Size kWindow{330, 580};  // max x = 1590, max y = 500 on the primary

struct MoveCase {
  const char* name;
  Point moved_to;
  bool docked;
  std::optional<Area> monitor;
  std::optional<Size> window;
  std::optional<Point> expected;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class PositionAfterMove : public testing::TestWithParam<MoveCase> {};

TEST_P(PositionAfterMove, FollowsTheRule) {
  const MoveCase& c = GetParam();
  auto got = position_after_move(c.moved_to, c.docked, c.monitor, c.window);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
  if (got) {
    EXPECT_EQ(got->x, c.expected->x) << c.name;
    EXPECT_EQ(got->y, c.expected->y) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PositionAfterMove,
    testing::Values(
        MoveCase{"left_15_beyond_stays", {-15, 100}, false, kPrimary, kWindow, std::nullopt},
        MoveCase{"left_16_beyond_snaps", {-16, 100}, false, kPrimary, kWindow, Point{0, 100}},
        MoveCase{"right_15_beyond_stays", {1605, 100}, false, kPrimary, kWindow, std::nullopt},
        MoveCase{"right_16_beyond_snaps", {1606, 100}, false, kPrimary, kWindow, Point{1590, 100}},
        MoveCase{"top_15_beyond_stays", {200, -15}, false, kPrimary, kWindow, std::nullopt},
        MoveCase{"top_16_beyond_snaps", {200, -16}, false, kPrimary, kWindow, Point{200, 0}},
        MoveCase{"bottom_15_beyond_stays", {200, 515}, false, kPrimary, kWindow, std::nullopt},
        MoveCase{"bottom_16_beyond_snaps", {200, 516}, false, kPrimary, kWindow, Point{200, 500}},
        MoveCase{"both_axes_snap_together", {-40, 900}, false, kPrimary, kWindow, Point{0, 500}},
        MoveCase{"inside_stays", {800, 300}, false, kPrimary, kWindow, std::nullopt},
        MoveCase{
            "second_monitor_left_16_beyond", {1904, 10}, false, kRightOfPrimary, kWindow, Point{1920, 10}},
        MoveCase{"second_monitor_left_15_beyond", {1905, 10}, false, kRightOfPrimary, kWindow, std::nullopt},
        MoveCase{
            "second_monitor_right_16_beyond", {2886, 10}, false, kRightOfPrimary, kWindow, Point{2870, 10}},
        // Failed size query: 400 x 750 is assumed (max x 1520, max y 330).
        MoveCase{"unknown_size_right_16_beyond", {1536, 0}, false, kPrimary, std::nullopt, Point{1520, 0}},
        MoveCase{"unknown_size_right_15_beyond", {1535, 0}, false, kPrimary, std::nullopt, std::nullopt},
        MoveCase{"unknown_size_bottom_16_beyond", {0, 346}, false, kPrimary, std::nullopt, Point{0, 330}},
        MoveCase{"docked_is_left_alone", {-500, -500}, true, kPrimary, kWindow, std::nullopt},
        MoveCase{"no_monitor_is_left_alone", {-500, -500}, false, std::nullopt, kWindow, std::nullopt},
        MoveCase{"minimized_position_ignored", {-32000, -32000}, false, kPrimary, kWindow, std::nullopt},
        MoveCase{"x_below_guard_ignored", {-30000, 100}, false, kPrimary, kWindow, std::nullopt},
        MoveCase{"x_at_guard_is_placed", {-29999, 100}, false, kPrimary, kWindow, Point{0, 100}}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbia::host
