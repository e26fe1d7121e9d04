// What the window watchdog does on each of its ticks, apart from how it looks
// at the window and acts on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orbia::host {

inline constexpr std::chrono::milliseconds kWatchdogPeriod{300};
// Every this many ticks (1.5 s) the top-most state and the dock are re-applied.
inline constexpr std::uint32_t kReassertEveryTicks = 5;
inline constexpr std::chrono::milliseconds kReassertPeriod = kWatchdogPeriod * kReassertEveryTicks;

// One look at the window; an empty field is a query that failed.
struct ObservedWindow {
  std::optional<bool> minimized;
  std::optional<bool> visible;
};

enum class WatchdogStep {
  Nothing,
  // Unminimize and show without taking the focus, then set top-most.
  Restore,
  // Set top-most again and re-apply the dock.
  Reassert,
};

// The step for one look at the window: a minimized or hidden window is
// restored whenever it is seen, otherwise the top-most state is re-applied
// when that is due. A failed minimized query counts as not minimized, a failed
// visibility query as visible. A watchdog woken by the window's own changes
// (X11) calls this directly; a polling one goes through WatchdogPolicy.
WatchdogStep decide(const ObservedWindow& seen, bool reassert_due);

class WatchdogPolicy {
 public:
  explicit WatchdogPolicy(std::uint32_t counter = 0) : counter_(counter) {}

  // Called after each sleep; the re-application is due on every fifth tick.
  WatchdogStep tick(const ObservedWindow& seen);

  std::uint32_t counter() const { return counter_; }

 private:
  std::uint32_t counter_;  // wraps
};

}  // namespace orbia::host
