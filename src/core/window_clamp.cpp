#include "window_clamp.h"

namespace orbia::host {
namespace {

std::int32_t snap(std::int32_t v, std::int32_t low, std::int32_t high) {
  // 64-bit so monitor arithmetic near the type's bounds cannot overflow.
  std::int64_t value = v;
  if (value < std::int64_t{low} - kClampTolerance) return low;
  if (value > std::int64_t{high} + kClampTolerance) return high;
  return v;
}

}  // namespace

std::optional<Point> position_after_move(Point pos, bool docked, std::optional<Area> monitor,
                                         std::optional<Size> window_size) {
  if (pos.x < kLowestPlacedCoordinate || pos.y < kLowestPlacedCoordinate) return std::nullopt;
  if (docked || !monitor) return std::nullopt;
  Size size = window_size.value_or(kFallbackWindowSize);
  std::int32_t max_x = monitor->x + monitor->width - size.width;
  std::int32_t max_y = monitor->y + monitor->height - size.height;
  Point target{snap(pos.x, monitor->x, max_x), snap(pos.y, monitor->y, max_y)};
  if (target == pos) return std::nullopt;
  return target;
}

}  // namespace orbia::host
