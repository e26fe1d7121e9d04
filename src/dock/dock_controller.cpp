#include "dock_controller.h"

#include <algorithm>
#include <limits>

#include "scaled_size.h"

namespace orbia::dock {
namespace {

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void DockController::dock_window(WindowId window, std::string_view edge, std::optional<double> scale) {
  const double factor = scale.value_or(1.0);
  const std::int32_t width = scaled_size(kStripLogicalWidth, factor);
  if (edge == "right") {
    dock(window, Edge::Right, width);
  } else if (edge == "left") {
    dock(window, Edge::Left, width);
  } else {
    std::lock_guard lock(mutex_);
    float_locked(window, width, scaled_size(kFloatingLogicalHeight, factor));
  }
}

std::optional<Rect> DockController::bar_rect(WindowId window, Edge edge, std::int32_t width) {
  const auto info = placement_.monitor_of(window);
  if (!info) return std::nullopt;
  const Rect& m = info->monitor;
  Rect proposed = m;
  if (edge == Edge::Right) {
    proposed.left = saturate(std::int64_t{m.right} - width);
  } else {
    proposed.right = saturate(std::int64_t{m.left} + width);
  }
  Rect granted = toolbar_.query_position(window, edge, proposed);
  if (edge == Edge::Right) {
    granted.left = saturate(std::int64_t{granted.right} - width);
  } else {
    granted.right = saturate(std::int64_t{granted.left} + width);
  }
  return granted;
}

void DockController::dock(WindowId window, Edge edge, std::int32_t width) {
  std::lock_guard lock(mutex_);
  if (state_.registered && (state_.window != window || state_.edge != edge)) {
    state_.registered = false;
    toolbar_.remove(state_.window, state_.edge);
  }
  if (!state_.registered) {
    toolbar_.add(window, edge);
    state_ = State{true, Rect{}, window, edge, width};
  }
  position_locked(window, edge, width);
}

void DockController::position_locked(WindowId window, Edge edge, std::int32_t width) {
  if (const auto bar = bar_rect(window, edge, width)) {
    const Rect granted = toolbar_.set_position(window, edge, *bar);
    if (state_.registered) {
      state_.width = width;
      state_.rect = granted;
    }
    placement_.place(window, granted);
  }
}

void DockController::rescale(double scale) {
  std::lock_guard lock(mutex_);
  if (!state_.registered) return;
  state_.width = scaled_size(kStripLogicalWidth, scale);
  position_locked(state_.window, state_.edge, state_.width);
}

void DockController::register_again() {
  std::lock_guard lock(mutex_);
  if (!state_.registered) return;
  // The old registration died with the shell: nothing to remove first.
  toolbar_.add(state_.window, state_.edge);
  state_.rect = Rect{};
  position_locked(state_.window, state_.edge, state_.width);
}

bool DockController::release() {
  std::lock_guard lock(mutex_);
  return release_locked();
}

bool DockController::release_locked() {
  if (!state_.registered) return false;
  state_.registered = false;
  toolbar_.remove(state_.window, state_.edge);
  return true;
}

void DockController::reapply() {
  std::lock_guard lock(mutex_);
  if (!state_.registered) return;
  if (const auto bar = bar_rect(state_.window, state_.edge, state_.width); bar && *bar != state_.rect) {
    state_.rect = toolbar_.set_position(state_.window, state_.edge, *bar);
  }
  // A strip never positioned (no monitor known yet) has no rectangle to go
  // back to; shrinking the window to nothing would lose it from view.
  if (state_.rect.width() <= 0 || state_.rect.height() <= 0) return;
  const auto current = placement_.window_rect(state_.window);
  if (!current || *current != state_.rect) placement_.place(state_.window, state_.rect);
}

bool DockController::is_docked() const {
  std::lock_guard lock(mutex_);
  return state_.registered;
}

void DockController::float_locked(WindowId window, std::int32_t width, std::int32_t height) {
  if (!release_locked()) return;  // a floating window stays where it is
  const auto info = placement_.monitor_of(window);
  if (!info) return;
  const Rect& work = info->work_area;
  // An unreadable window rectangle reads as the origin, like a zeroed one.
  const std::int32_t x = placement_.window_rect(window).value_or(Rect{}).left;
  const std::int64_t middle = (std::int64_t{work.left} + work.right) / 2;
  std::int64_t left;
  if (x < middle) {
    left = std::int64_t{work.left} + kFloatingMargin;
  } else {
    left = std::max<std::int64_t>(std::int64_t{work.right} - width - kFloatingMargin, work.left);
  }
  const std::int64_t top = std::int64_t{work.top} + kFloatingMargin;
  placement_.place(window,
                   Rect{saturate(left), saturate(top), saturate(left + width), saturate(top + height)});
}

}  // namespace orbia::dock
