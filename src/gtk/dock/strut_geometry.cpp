#include "strut_geometry.h"

#include <algorithm>
#include <limits>

namespace orbia::dock {
namespace {

// Do [a0, a1] (inclusive, as in struts) and [b0, b1) (half-open) overlap?
bool overlaps(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return a0 < b1 && a1 >= b0;
}

std::uint32_t clamp_cardinal(std::int64_t v) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::int64_t area(const Rect& a, const Rect& b) {
  const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

std::int64_t distance_squared(std::int64_t x, std::int64_t y, const Rect& r) {
  const std::int64_t dx = x < r.left ? r.left - x : (x >= r.right ? x - r.right + 1 : 0);
  const std::int64_t dy = y < r.top ? r.top - y : (y >= r.bottom ? y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

}  // namespace

std::array<std::uint32_t, 12> Strut::cardinals() const {
  return {left,          right,       top,         bottom,    left_start_y,   left_end_y,
          right_start_y, right_end_y, top_start_x, top_end_x, bottom_start_x, bottom_end_x};
}

std::optional<Strut> parse_strut(std::span<const std::uint32_t> v, std::int32_t screen_width,
                                 std::int32_t screen_height) {
  if (v.size() >= 12) {
    return Strut{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
  }
  if (v.size() >= 4) {
    const auto last_x = clamp_cardinal(std::int64_t{screen_width} - 1);
    const auto last_y = clamp_cardinal(std::int64_t{screen_height} - 1);
    return Strut{v[0], v[1], v[2], v[3], 0, last_y, 0, last_y, 0, last_x, 0, last_x};
  }
  return std::nullopt;
}

Strut strut_for_strip(Edge edge, const Rect& strip, std::int32_t screen_width) {
  Strut s;
  const auto first_y = clamp_cardinal(strip.top);
  const auto last_y = clamp_cardinal(std::int64_t{strip.bottom} - 1);
  if (edge == Edge::Right) {
    s.right = clamp_cardinal(std::int64_t{screen_width} - strip.left);
    s.right_start_y = first_y;
    s.right_end_y = last_y;
  } else {
    s.left = clamp_cardinal(strip.right);
    s.left_start_y = first_y;
    s.left_end_y = last_y;
  }
  return s;
}

Rect avoid_struts(Edge edge, Rect r, std::span<const Strut> others, std::int32_t screen_width,
                  std::int32_t screen_height) {
  for (const Strut& s : others) {
    if (edge == Edge::Right && s.right > 0 && overlaps(s.right_start_y, s.right_end_y, r.top, r.bottom)) {
      r.right =
          static_cast<std::int32_t>(std::min<std::int64_t>(r.right, std::int64_t{screen_width} - s.right));
    }
    if (edge == Edge::Left && s.left > 0 && overlaps(s.left_start_y, s.left_end_y, r.top, r.bottom)) {
      r.left = static_cast<std::int32_t>(std::max<std::int64_t>(r.left, s.left));
    }
  }
  for (const Strut& s : others) {
    if (s.top > 0 && overlaps(s.top_start_x, s.top_end_x, r.left, r.right)) {
      r.top = static_cast<std::int32_t>(std::max<std::int64_t>(r.top, s.top));
    }
    if (s.bottom > 0 && overlaps(s.bottom_start_x, s.bottom_end_x, r.left, r.right)) {
      r.bottom =
          static_cast<std::int32_t>(std::min<std::int64_t>(r.bottom, std::int64_t{screen_height} - s.bottom));
    }
  }
  return r;
}

Rect work_area(const Rect& m, std::span<const Strut> struts, std::int32_t screen_width,
               std::int32_t screen_height) {
  Rect w = m;
  for (const Strut& s : struts) {
    if (s.left > 0 && overlaps(s.left_start_y, s.left_end_y, m.top, m.bottom) &&
        std::int64_t{s.left} > m.left) {
      w.left =
          static_cast<std::int32_t>(std::max<std::int64_t>(w.left, std::min<std::int64_t>(s.left, m.right)));
    }
    if (s.right > 0 && overlaps(s.right_start_y, s.right_end_y, m.top, m.bottom)) {
      const std::int64_t edge = std::int64_t{screen_width} - s.right;
      if (edge < m.right)
        w.right =
            static_cast<std::int32_t>(std::min<std::int64_t>(w.right, std::max<std::int64_t>(edge, m.left)));
    }
    if (s.top > 0 && overlaps(s.top_start_x, s.top_end_x, m.left, m.right) && std::int64_t{s.top} > m.top) {
      w.top =
          static_cast<std::int32_t>(std::max<std::int64_t>(w.top, std::min<std::int64_t>(s.top, m.bottom)));
    }
    if (s.bottom > 0 && overlaps(s.bottom_start_x, s.bottom_end_x, m.left, m.right)) {
      const std::int64_t edge = std::int64_t{screen_height} - s.bottom;
      if (edge < m.bottom)
        w.bottom =
            static_cast<std::int32_t>(std::min<std::int64_t>(w.bottom, std::max<std::int64_t>(edge, m.top)));
    }
  }
  return w;
}

std::optional<Rect> nearest_monitor(const Rect& window, std::span<const Rect> monitors) {
  if (monitors.empty()) return std::nullopt;
  const Rect* best = nullptr;
  std::int64_t best_area = 0;
  for (const Rect& m : monitors) {
    const auto a = area(window, m);
    if (a > best_area) best_area = a, best = &m;
  }
  if (best) return *best;
  const std::int64_t cx = (std::int64_t{window.left} + window.right) / 2;
  const std::int64_t cy = (std::int64_t{window.top} + window.bottom) / 2;
  best = &monitors.front();
  for (const Rect& m : monitors) {
    if (distance_squared(cx, cy, m) < distance_squared(cx, cy, *best)) best = &m;
  }
  return *best;
}

}  // namespace orbia::dock
