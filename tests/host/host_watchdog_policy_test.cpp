// The watchdog's decision on each look at the window.
#include <gtest/gtest.h>

#include <vector>

#include "watchdog_policy.h"

namespace orbia::host {
namespace {

constexpr ObservedWindow kNormal{false, true};
constexpr ObservedWindow kMinimized{true, true};
constexpr ObservedWindow kHidden{false, false};
constexpr ObservedWindow kQueriesFailed{std::nullopt, std::nullopt};

std::vector<WatchdogStep> run(WatchdogPolicy& policy, const std::vector<ObservedWindow>& seen) {
  std::vector<WatchdogStep> steps;
  for (const auto& s : seen) steps.push_back(policy.tick(s));
  return steps;
}

using S = WatchdogStep;

TEST(WatchdogPolicy, ReassertsEveryFifthTickOfANormalWindow) {
  WatchdogPolicy policy;
  EXPECT_EQ(run(policy, std::vector<ObservedWindow>(10, kNormal)),
            (std::vector<S>{S::Nothing, S::Nothing, S::Nothing, S::Nothing, S::Reassert, S::Nothing,
                            S::Nothing, S::Nothing, S::Nothing, S::Reassert}));
}

TEST(WatchdogPolicy, RestoresAMinimizedOrHiddenWindowOnEveryTick) {
  WatchdogPolicy policy;
  // The fifth tick restores instead of reasserting; the count goes on.
  EXPECT_EQ(run(policy, {kMinimized, kHidden, kNormal, kNormal, kMinimized, kNormal, kNormal, kNormal,
                         kNormal, kNormal}),
            (std::vector<S>{S::Restore, S::Restore, S::Nothing, S::Nothing, S::Restore, S::Nothing,
                            S::Nothing, S::Nothing, S::Nothing, S::Reassert}));
}

TEST(WatchdogPolicy, FailedQueriesCountAsANormalWindow) {
  WatchdogPolicy policy;
  EXPECT_EQ(run(policy, std::vector<ObservedWindow>(5, kQueriesFailed)),
            (std::vector<S>{S::Nothing, S::Nothing, S::Nothing, S::Nothing, S::Reassert}));
  // One failed query with the other one telling: the telling one decides.
  EXPECT_EQ(policy.tick({std::nullopt, false}), S::Restore);
  EXPECT_EQ(policy.tick({true, std::nullopt}), S::Restore);
}

TEST(WatchdogDecide, RestoresWheneverSeenAndReassertsOnlyWhenDue) {
  struct Case {
    ObservedWindow seen;
    bool due;
    S expected;
  };
  for (const Case& c : std::vector<Case>{
           {kNormal, false, S::Nothing},
           {kNormal, true, S::Reassert},
           {kMinimized, false, S::Restore},
           {kMinimized, true, S::Restore},
           {kHidden, false, S::Restore},
           {kQueriesFailed, false, S::Nothing},
           {kQueriesFailed, true, S::Reassert},
           {{std::nullopt, false}, false, S::Restore},
           {{true, std::nullopt}, true, S::Restore},
       }) {
    EXPECT_EQ(decide(c.seen, c.due), c.expected)
        << "minimized " << c.seen.minimized.value_or(false) << ", visible " << c.seen.visible.value_or(true)
        << ", due " << c.due;
  }
}

TEST(WatchdogPolicy, CounterWrapsAround) {
  // 4294967295 is a multiple of 5, and so is the wrapped 0.
  WatchdogPolicy policy(0xFFFFFFFEu);
  EXPECT_EQ(run(policy, {kNormal, kNormal, kNormal}), (std::vector<S>{S::Reassert, S::Reassert, S::Nothing}));
  EXPECT_EQ(policy.counter(), 1u);
}

}  // namespace
}  // namespace orbia::host
