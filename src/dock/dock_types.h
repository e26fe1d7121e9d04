// Plain records shared by the docking logic and its platform implementations.
// Coordinates are physical pixels in the virtual-screen (X root window) space;
// rectangles are half-open: right and bottom lie just outside.
#pragma once

#include <cstdint>
#include <optional>

namespace orbia::dock {

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Numeric values follow the toolbar edge codes the page's side names map to.
enum class Edge : std::uint32_t { Left = 0, Right = 2 };

// Native window identity (an X window id on X11).
using WindowId = std::uint64_t;

struct MonitorInfo {
  Rect monitor;    // the whole monitor
  Rect work_area;  // the monitor less every strip reserved on it
};

}  // namespace orbia::dock
