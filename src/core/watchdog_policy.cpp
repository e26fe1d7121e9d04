#include "watchdog_policy.h"

namespace orbia::host {

WatchdogStep decide(const ObservedWindow& seen, bool reassert_due) {
  bool minimized = seen.minimized.value_or(false);
  bool visible = seen.visible.value_or(true);
  if (minimized || !visible) return WatchdogStep::Restore;
  return reassert_due ? WatchdogStep::Reassert : WatchdogStep::Nothing;
}

WatchdogStep WatchdogPolicy::tick(const ObservedWindow& seen) {
  ++counter_;
  return decide(seen, counter_ % kReassertEveryTicks == 0);
}

}  // namespace orbia::host
