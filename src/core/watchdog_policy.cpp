#include "watchdog_policy.h"

namespace orbia::host {

WatchdogStep WatchdogPolicy::tick(const ObservedWindow& seen) {
  ++counter_;
  bool minimized = seen.minimized.value_or(false);
  bool visible = seen.visible.value_or(true);
  if (minimized || !visible) return WatchdogStep::Restore;
  if (counter_ % kReassertEveryTicks == 0) return WatchdogStep::Reassert;
  return WatchdogStep::Nothing;
}

}  // namespace orbia::host
