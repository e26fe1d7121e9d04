// Pure geometry of EWMH strut reservations, kept apart from the X connection
// so it is tested without a display. Struts are measured from the edges of the
// whole screen (the X root window), not of a monitor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dock/dock_types.h"

namespace orbia::dock {

// The twelve cardinals of _NET_WM_STRUT_PARTIAL; start/end ranges are
// inclusive, as the EWMH defines them.
struct Strut {
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
  std::uint32_t left_start_y = 0, left_end_y = 0;
  std::uint32_t right_start_y = 0, right_end_y = 0;
  std::uint32_t top_start_x = 0, top_end_x = 0;
  std::uint32_t bottom_start_x = 0, bottom_end_x = 0;

  std::array<std::uint32_t, 12> cardinals() const;
  friend bool operator==(const Strut&, const Strut&) = default;
};

// Reads a _NET_WM_STRUT_PARTIAL value (12 cardinals) or a legacy
// _NET_WM_STRUT value (4 cardinals, reserving whole edges). Anything else
// reserves nothing.
std::optional<Strut> parse_strut(std::span<const std::uint32_t> values, std::int32_t screen_width,
                                 std::int32_t screen_height);

// The reservation that keeps `strip` (docked on `edge`) clear of other windows.
Strut strut_for_strip(Edge edge, const Rect& strip, std::int32_t screen_width);

// Shrinks a proposed strip so that it does not overlap what `others` reserve:
// strips on the same edge push it inwards, top and bottom panels shorten it.
Rect avoid_struts(Edge edge, Rect proposed, std::span<const Strut> others, std::int32_t screen_width,
                  std::int32_t screen_height);

// The part of `monitor` that no strut reserves.
Rect work_area(const Rect& monitor, std::span<const Strut> struts, std::int32_t screen_width,
               std::int32_t screen_height);

// The monitor holding the largest part of `window`, or, when it overlaps
// none, the one nearest to its centre. Nothing when there are no monitors.
std::optional<Rect> nearest_monitor(const Rect& window, std::span<const Rect> monitors);

}  // namespace orbia::dock
