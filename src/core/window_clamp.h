// Keeping the floating window on its monitor after a move. All values are
// physical pixels in the virtual-screen space.
#pragma once

#include <cstdint>
#include <optional>

namespace orbia::host {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Area {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A window may stick out this far past its monitor before it is pulled back.
inline constexpr std::int32_t kClampTolerance = 15;
// A minimized window reports a position near -32000; such moves are ignored.
inline constexpr std::int32_t kLowestPlacedCoordinate = -29999;
// Outer size assumed when the window's own size cannot be read.
inline constexpr Size kFallbackWindowSize{400, 750};

// Where the window must be moved after it moved to `pos`, or nothing when it
// stays: a docked window, a minimized window's position and a missing monitor
// leave it alone; otherwise each axis snaps to the monitor's edge once the
// window lies more than the tolerance beyond it.
std::optional<Point> position_after_move(Point pos, bool docked, std::optional<Area> monitor,
                                         std::optional<Size> window_size);

}  // namespace orbia::host
