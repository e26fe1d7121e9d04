// Docking logic against a recording stand-in for the desktop toolbar and the
// window placement, so the message sequences are visible call by call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "dock/dock_controller.h"
#include "dock/scaled_size.h"

namespace orbia::dock {
namespace {

std::string to_string(const Rect& r) {
  std::ostringstream s;
  s << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  return s.str();
}

const char* name(Edge e) { return e == Edge::Left ? "left" : "right"; }

struct Call {
  std::string text;
  std::thread::id thread;
};

class Recorder : public DesktopToolbar, public WindowPlacement {
 public:
  std::optional<MonitorInfo> monitor = MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
  std::optional<Rect> window{Rect{1500, 100, 1830, 680}};
  // What the shell grants beyond the proposal: another bar on the edge, say.
  std::int32_t other_bar_width = 0;

  void add(WindowId w, Edge e) override { log("new " + std::to_string(w) + " " + name(e)); }
  Rect query_position(WindowId, Edge e, Rect r) override {
    log(std::string("query ") + name(e) + " " + to_string(r));
    if (e == Edge::Right)
      r.right -= other_bar_width;
    else
      r.left += other_bar_width;
    return r;
  }
  Rect set_position(WindowId, Edge e, Rect r) override {
    log(std::string("setpos ") + name(e) + " " + to_string(r));
    return r;
  }
  void remove(WindowId w, Edge e) override { log("remove " + std::to_string(w) + " " + name(e)); }
  std::optional<MonitorInfo> monitor_of(WindowId) override {
    log("monitor?");
    return monitor;
  }
  std::optional<Rect> window_rect(WindowId) override {
    log("rect?");
    std::lock_guard l(mutex_);
    return window;
  }
  void place(WindowId w, Rect r) override {
    log("place " + std::to_string(w) + " " + to_string(r));
    std::lock_guard l(mutex_);
    window = r;
  }

  std::vector<std::string> texts(const std::string& prefix = "") const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_)
      if (c.text.rfind(prefix, 0) == 0) out.push_back(c.text);
    return out;
  }
  std::vector<Call> calls() const {
    std::lock_guard l(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard l(mutex_);
    calls_.clear();
  }

 private:
  void log(std::string text) {
    std::lock_guard l(mutex_);
    calls_.push_back({std::move(text), std::this_thread::get_id()});
  }
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

struct Fixture : ::testing::Test {
  Recorder shell;
  DockController dock{shell, shell};
  static constexpr WindowId kWindow = 7;
};

// Registration messages (new/remove) for sequences of `dock_window` calls.
TEST_F(Fixture, RegistrationMessagesFollowTheEdgeChanges) {
  struct Case {
    std::vector<std::string> edges;
    std::vector<std::string> registrations;
    bool docked_after;
  };
  const std::vector<Case> cases = {
      {{"right"}, {"new 7 right"}, true},
      {{"right", "left"}, {"new 7 right", "remove 7 right", "new 7 left"}, true},
      {{"right", "right"}, {"new 7 right"}, true},
      {{"none"}, {}, false},
      {{"right", "none"}, {"new 7 right", "remove 7 right"}, false},
      {{"right", "Left"}, {"new 7 right", "remove 7 right"}, false},
      {{"left", "RIGHT"}, {"new 7 left", "remove 7 left"}, false},
      {{"right", ""}, {"new 7 right", "remove 7 right"}, false},
      {{"left", "none", "none"}, {"new 7 left", "remove 7 left"}, false},
  };
  for (const auto& c : cases) {
    Recorder shell;
    DockController dock(shell, shell);
    for (const auto& e : c.edges) dock.dock_window(kWindow, e, 1.0);
    std::vector<std::string> all;
    for (const auto& t : shell.texts())
      if (t.rfind("new ", 0) == 0 || t.rfind("remove ", 0) == 0) all.push_back(t);
    std::ostringstream label;
    for (const auto& e : c.edges) label << '"' << e << "\" ";
    EXPECT_EQ(all, c.registrations) << label.str();
    EXPECT_EQ(dock.is_docked(), c.docked_after) << label.str();
  }
}

TEST_F(Fixture, NoneWhileUndockedDoesNothingAtAll) {
  dock.dock_window(kWindow, "none", 1.0);
  EXPECT_TRUE(shell.texts().empty());
}

TEST_F(Fixture, RepeatedDockSendsOnlyANewPosition) {
  dock.dock_window(kWindow, "right", 1.0);
  shell.clear();
  dock.dock_window(kWindow, "right", 1.5);
  EXPECT_EQ(shell.texts(), (std::vector<std::string>{
                               "monitor?",
                               "query right 1425,0,1920,1080",
                               "setpos right 1425,0,1920,1080",
                               "place 7 1425,0,1920,1080",
                           }));
}

TEST_F(Fixture, StripAtOneAndAHalfScaleIs495WideFlushRightAndFullHeight) {
  dock.dock_window(kWindow, "right", 1.5);
  EXPECT_EQ(shell.texts("place"), std::vector<std::string>{"place 7 1425,0,1920,1080"});
}

TEST_F(Fixture, LeftStripStartsAtTheMonitorsLeftEdgeOfASecondMonitor) {
  shell.monitor = MonitorInfo{{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}};
  dock.dock_window(kWindow, "left", 1.0);
  EXPECT_EQ(shell.texts("place"), std::vector<std::string>{"place 7 1920,0,2250,1024"});
}

TEST_F(Fixture, AnotherBarOnTheEdgePushesTheStripInwardsKeepingItsWidth) {
  shell.other_bar_width = 60;
  dock.dock_window(kWindow, "right", 1.0);
  EXPECT_EQ(shell.texts("setpos"), std::vector<std::string>{"setpos right 1530,0,1860,1080"});
  shell.clear();
  dock.dock_window(kWindow, "left", 1.0);
  EXPECT_EQ(shell.texts("setpos"), std::vector<std::string>{"setpos left 60,0,390,1080"});
}

// A scale change while docked lays the strip out at the new width on the
// same edge, with no new registration; undocked, nothing happens.
TEST_F(Fixture, RescaleWhileDockedRedrawsTheStripAtTheNewWidth) {
  struct Case {
    const char* edge;
    double from;
    double to;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"right",
       1.0,
       1.5,
       {"monitor?", "query right 1425,0,1920,1080", "setpos right 1425,0,1920,1080",
        "place 7 1425,0,1920,1080"}},
      {"left",
       1.5,
       1.25,
       {"monitor?", "query left 0,0,413,1080", "setpos left 0,0,413,1080", "place 7 0,0,413,1080"}},
      {"none", 1.0, 2.0, {}},
  };
  for (const auto& c : cases) {
    Recorder shell;
    DockController dock(shell, shell);
    dock.dock_window(kWindow, c.edge, c.from);
    shell.clear();
    dock.rescale(c.to);
    EXPECT_EQ(shell.texts(), c.calls) << c.edge << " " << c.from << " -> " << c.to;
    // The watchdog's re-application keeps the new width.
    shell.clear();
    dock.reapply();
    EXPECT_TRUE(shell.texts("place").empty()) << c.edge;
  }
}

// After the shell restarted, a docked window registers again and its strip
// is reserved and placed even where the rectangle did not change.
TEST_F(Fixture, RegisterAgainRenewsTheRegistrationOfADockedWindowOnly) {
  dock.register_again();
  EXPECT_TRUE(shell.texts().empty()) << "not docked: nothing to renew";
  dock.dock_window(kWindow, "left", 1.5);
  shell.clear();
  dock.register_again();
  EXPECT_EQ(shell.texts(), (std::vector<std::string>{"new 7 left", "monitor?", "query left 0,0,495,1080",
                                                     "setpos left 0,0,495,1080", "place 7 0,0,495,1080"}));
  EXPECT_TRUE(dock.is_docked());
  dock.release();
  shell.clear();
  dock.register_again();
  EXPECT_TRUE(shell.texts().empty()) << "released: nothing to renew";
}

TEST_F(Fixture, UnknownScaleCountsAsOne) {
  dock.dock_window(kWindow, "right", std::nullopt);
  EXPECT_EQ(shell.texts("place"), std::vector<std::string>{"place 7 1590,0,1920,1080"});
}

TEST_F(Fixture, FloatingPlacementAfterReleaseSitsTenPixelsFromTheWorkArea) {
  struct Case {
    Rect window_before;
    MonitorInfo monitor;
    double scale;
    std::string placed;
  };
  const std::vector<Case> cases = {
      // right half: 10 px from the work area's top and right edges
      {{1590, 0, 1920, 1080}, {{0, 0, 1920, 1080}, {0, 24, 1920, 1040}}, 1.0, "place 7 1580,34,1910,614"},
      // left half: 10 px from the left edge
      {{0, 0, 330, 1080}, {{0, 0, 1920, 1080}, {0, 24, 1920, 1040}}, 1.0, "place 7 10,34,340,614"},
      // exactly at the middle counts as the right half
      {{960, 0, 1290, 1080}, {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, 1.0, "place 7 1580,10,1910,590"},
      // the middle of an odd span truncates toward zero: (-3 + 0) / 2 is -1,
      // so x = -2 lies in the left half (rounding down would say right half)
      {{-2, 0, 328, 500}, {{-3, 0, 0, 500}, {-3, 0, 0, 500}}, 1.0, "place 7 7,10,337,590"},
      // too narrow for the margin: never left of the work area
      {{200, 0, 530, 1080}, {{0, 0, 300, 1080}, {0, 0, 300, 1080}}, 1.0, "place 7 0,10,330,590"},
      // scaled floating size 495 x 870
      {{1425, 0, 1920, 1080}, {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, 1.5, "place 7 1415,10,1910,880"},
  };
  for (const auto& c : cases) {
    Recorder shell;
    shell.monitor = c.monitor;
    DockController dock(shell, shell);
    dock.dock(kWindow, Edge::Right, 330);
    shell.window = c.window_before;
    shell.clear();
    dock.dock_window(kWindow, "none", c.scale);
    EXPECT_EQ(shell.texts("place"), std::vector<std::string>{c.placed}) << c.placed;
    EXPECT_EQ(shell.texts("remove").size(), 1u);
  }
}

TEST_F(Fixture, ReleaseNeverMovesTheWindowAndReportsWhetherItReleased) {
  EXPECT_FALSE(dock.release());
  EXPECT_TRUE(shell.texts().empty());
  dock.dock_window(kWindow, "left", 1.0);
  shell.clear();
  EXPECT_TRUE(dock.release());
  EXPECT_EQ(shell.texts(), std::vector<std::string>{"remove 7 left"});
  EXPECT_FALSE(dock.release());
  EXPECT_EQ(shell.texts().size(), 1u);
}

TEST_F(Fixture, ReapplyPutsAMovedStripBackAndLeavesAPlacedOneAlone) {
  dock.reapply();
  EXPECT_TRUE(shell.texts().empty()) << "undocked: nothing";

  dock.dock_window(kWindow, "right", 1.0);
  shell.clear();
  dock.reapply();
  EXPECT_TRUE(shell.texts("place").empty()) << "in place: not moved";
  EXPECT_TRUE(shell.texts("setpos").empty()) << "same strip: not re-reserved";

  shell.window = Rect{700, 300, 1030, 880};  // dragged away
  dock.reapply();
  EXPECT_EQ(shell.texts("place"), std::vector<std::string>{"place 7 1590,0,1920,1080"});

  shell.clear();
  shell.window = std::nullopt;  // unreadable: put it back all the same
  dock.reapply();
  EXPECT_EQ(shell.texts("place"), std::vector<std::string>{"place 7 1590,0,1920,1080"});
}

TEST_F(Fixture, ReapplyFollowsAMonitorChange) {
  dock.dock_window(kWindow, "right", 1.0);
  shell.clear();
  shell.monitor = MonitorInfo{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}};
  dock.reapply();
  EXPECT_EQ(shell.texts("setpos"), std::vector<std::string>{"setpos right 950,0,1280,1024"});
  EXPECT_EQ(shell.texts("place"), std::vector<std::string>{"place 7 950,0,1280,1024"});
}

TEST_F(Fixture, WithoutMonitorTheToolbarRegistersButNothingMoves) {
  shell.monitor = std::nullopt;
  dock.dock_window(kWindow, "right", 1.0);
  EXPECT_EQ(shell.texts(), (std::vector<std::string>{"new 7 right", "monitor?"}));
  EXPECT_TRUE(dock.is_docked());
  dock.reapply();  // no strip was ever granted: do not shrink the window to nothing
  EXPECT_TRUE(shell.texts("place").empty());
  shell.clear();
  dock.dock_window(kWindow, "none", 1.0);  // released, but no floating placement
  EXPECT_EQ(shell.texts(), (std::vector<std::string>{"remove 7 right", "monitor?"}));
}

TEST_F(Fixture, DockingAnotherWindowMovesTheRegistration) {
  dock.dock_window(7, "right", 1.0);
  dock.dock_window(9, "right", 1.0);
  std::vector<std::string> reg;
  for (const auto& t : shell.texts())
    if (t.rfind("new", 0) == 0 || t.rfind("remove", 0) == 0) reg.push_back(t);
  EXPECT_EQ(reg, (std::vector<std::string>{"new 7 right", "remove 7 right", "new 9 right"}));
}

// Each operation holds the lock for its whole run: the calls one operation
// makes are never interleaved with another thread's calls.
TEST_F(Fixture, OperationsFromManyThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        switch ((i + t) % 4) {
          case 0: dock.dock_window(kWindow, "right", 1.0); break;
          case 1: dock.dock_window(kWindow, "left", 1.0); break;
          case 2: dock.reapply(); break;
          case 3: dock.dock_window(kWindow, "none", 1.0); break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto calls = shell.calls();
  int registered = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    if (c.text.rfind("new", 0) == 0) ++registered;
    if (c.text.rfind("remove", 0) == 0) --registered;
    ASSERT_GE(registered, 0) << "remove without registration at call " << i;
    ASSERT_LE(registered, 1) << "two registrations at call " << i;
    // Within one operation a monitor or toolbar query is always followed by
    // more calls of the same operation.
    if (c.text.rfind("query", 0) == 0 || c.text.rfind("monitor?", 0) == 0) {
      ASSERT_LT(i + 1, calls.size());
      ASSERT_EQ(calls[i + 1].thread, c.thread) << "interleaved at call " << i;
    }
  }
  EXPECT_EQ(registered == 1, dock.is_docked());
}

TEST(ScaledSize, RoundsHalfAwayFromZeroAndSaturates) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double logical, scale;
    std::int32_t expected;
  };
  const Case cases[] = {
      {330, 1.0, 330}, {330, 1.5, 495},  {330, 1.25, 413}, {580, 1.75, 1015},
      {5, 0.5, 3},     {-5, 0.5, -3},    {330, 0.0, 0},    {330, std::nan(""), 0},
      {330, inf, max}, {330, -inf, min}, {330, 1e10, max}, {330, -1e10, min},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaled_size(c.logical, c.scale), c.expected) << c.logical << " x " << c.scale;
  }
}

}  // namespace
}  // namespace orbia::dock
