// The Windows host's contract as the program starts it (start_host_contract),
// run through the real router with this platform's seams: names, refusals,
// and the window operations on a real window of Wine's.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>

#include "card_shape.h"
#include "main_window.h"
#include "update/update_config.h"
#include "update/updater.h"
#include "win_platform.h"
#include "window_watchdog.h"

namespace orbia::win32 {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Outcome {
  bool resolved = false;
  json value;
  std::string error;
};

// Pumps this thread's messages (queued main-thread tasks, window messages)
// while waiting for the call to settle.
Outcome settle(std::future<Outcome>& future) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (future.wait_for(10ms) != std::future_status::ready) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the call never settled";
      return {};
    }
  }
  return future.get();
}

class HostCommands : public testing::Test {
 protected:
  static void SetUpTestSuite() { start_main_queue(); }

  void SetUp() override { start_host_contract(app, "t0ken"); }

  Outcome call(const std::string& op, json params = json::object(), bool from_app = true) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    host::Completion done(
        [promise](json v) {
          promise->set_value({true, std::move(v), {}});
        },
        [promise](std::string e) {
          promise->set_value({false, nullptr, std::move(e)});
        });
    const json message = {{"token", "t0ken"}, {"op", op}, {"params", std::move(params)}, {"reply", 1}};
    app.contract->router().handle(message.dump(), from_app, done);
    return settle(future);
  }

  Outcome invoke(const std::string& command, json args = json::object()) {
    return call("invoke", {{"command", command}, {"args", std::move(args)}});
  }

  WinHost app;
};

TEST_F(HostCommands, OffersTheNativeCommands) {
  for (const char* name :
       {"dock_window", "undock_window", "reset_window_position", "force_relaunch", "silent_uninstall"}) {
    EXPECT_TRUE(app.contract->commands().contains(name)) << name;
  }
}

TEST_F(HostCommands, OffersTheBuiltInOperationsAndTheUpdater) {
  const auto names = app.contract->router().operation_names();
  for (const char* op :
       {"invoke", "window.startDragging", "window.setAlwaysOnTop", "window.unminimize", "window.show",
        "window.setFocus", "window.close", "process.relaunch", "process.exit", "app.getVersion", "shell.open",
        "updater.check", "updater.install", "session.isLocked"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), op), names.end()) << op;
  }
  EXPECT_EQ(app.on_started.size(), 2u)
      << "start at log-on and the session-lock watch are registered once each";
}

TEST_F(HostCommands, UnknownCommandIsRejectedWithItsName) {
  const Outcome o = invoke("open_pod_bay_doors");
  EXPECT_FALSE(o.resolved);
  EXPECT_EQ(o.error, "command open_pod_bay_doors not found");
}

TEST_F(HostCommands, RefusesEveryCallFromAnotherDocument) {
  const Outcome o = call("app.getVersion", json::object(), /*from_app=*/false);
  EXPECT_FALSE(o.resolved);
  EXPECT_EQ(o.error, "bridge call refused");
}

TEST_F(HostCommands, AnswersTheVersion) {
  const Outcome o = call("app.getVersion");
  EXPECT_TRUE(o.resolved);
  EXPECT_EQ(o.value, ORBIA_VERSION);
}

TEST_F(HostCommands, DockWindowWithoutAWindowIsRejected) {
  const Outcome o = invoke("dock_window", {{"edge", "right"}});
  EXPECT_FALSE(o.resolved);
  EXPECT_EQ(o.error, "the main window has no native handle");
  EXPECT_TRUE(invoke("undock_window").resolved);
}

TEST_F(HostCommands, ShellOpenRefusesAddressesThatAreNotWebOrMail) {
  for (const char* url : {"file:///C:/Windows/System32/calc.exe", "javascript:alert(1)",
                          "ms-settings:", "C:\\Windows\\notepad.exe", ""}) {
    const Outcome o = call("shell.open", {{"url", url}});
    EXPECT_FALSE(o.resolved) << url;
  }
}

TEST_F(HostCommands, InstallWithoutACheckIsRejected) {
  const Outcome o = call("updater.install");
  EXPECT_FALSE(o.resolved);
  EXPECT_EQ(o.error, "no update to install: check for an update first");
}

class RealWindow : public HostCommands {
 protected:
  void SetUp() override {
    HostCommands::SetUp();
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"OrbiaTestWindow";
    RegisterClassW(&cls);
    window = CreateWindowExW(0, cls.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 40, 40, 330, 580, nullptr,
                             nullptr, cls.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    app.window = window;
  }
  void TearDown() override {
    app.window = nullptr;
    DestroyWindow(window);
  }
  bool topmost() const { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }
  void pump_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(10);
    }
  }
  HWND window = nullptr;
};

TEST_F(RealWindow, ResetWindowPositionShowsRaisesAndCentres) {
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window));
  EXPECT_TRUE(invoke("reset_window_position").resolved);
  pump_for(200ms);
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(topmost());
  RECT rect;
  GetWindowRect(window, &rect);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  const int mid_x = (info.rcMonitor.left + info.rcMonitor.right) / 2;
  const int mid_y = (info.rcMonitor.top + info.rcMonitor.bottom) / 2;
  EXPECT_LE(std::abs((rect.left + rect.right) / 2 - mid_x), 1);
  EXPECT_LE(std::abs((rect.top + rect.bottom) / 2 - mid_y), 1);
}

TEST_F(RealWindow, AlwaysOnTopFollowsTheFlag) {
  EXPECT_TRUE(call("window.setAlwaysOnTop", {{"flag", true}}).resolved);
  pump_for(100ms);
  EXPECT_TRUE(topmost());
  EXPECT_TRUE(call("window.setAlwaysOnTop", {{"flag", false}}).resolved);
  pump_for(100ms);
  EXPECT_FALSE(topmost());
}

// Whether the restore leaves the focus where it was is Wine's window
// manager's business here; the manual check on Windows covers it.
TEST_F(RealWindow, WatchdogRestoresAMinimizedWindow) {
  ShowWindow(window, SW_SHOW);
  ShowWindow(window, SW_SHOWMINNOACTIVE);
  pump_for(50ms);
  const host::ObservedWindow seen = observe_window(window);
  ASSERT_EQ(seen.minimized, true);

  host::WatchdogPolicy policy;
  const host::WatchdogStep step = policy.tick(seen);
  ASSERT_EQ(step, host::WatchdogStep::Restore);
  struct CountingDock final : host::HostDock {
    int reapplied = 0;
    void dock_window(host::NativeWindow, std::string_view, double) override {}
    void release_dock() override {}
    void reapply_dock() override { ++reapplied; }
    bool is_docked() const override { return false; }
  } dock;
  carry_out(step, window, dock);
  pump_for(200ms);
  EXPECT_FALSE(IsIconic(window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(topmost());
  EXPECT_EQ(dock.reapplied, 0) << "a restore does not re-apply the dock";

  carry_out(host::WatchdogStep::Reassert, window, dock);
  EXPECT_EQ(dock.reapplied, 1);
}

TEST(CardRegion, IsTheCardShapeScaled) {
  const auto one = card_region_rects(330, 580, 1.0);
  const auto shape = host::card_shape({330, 580});
  ASSERT_EQ(one.size(), shape.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].x, shape[i].x);
    EXPECT_EQ(one[i].width, shape[i].width);
  }
  const auto wide = card_region_rects(495, 870, 1.5);
  ASSERT_EQ(wide.size(), shape.size());
  EXPECT_EQ(wide.front().y, 12) << "the logical inset of 8 at 150 %";
  const auto& middle = wide[shape.size() / 2];
  EXPECT_EQ(middle.x, 12);
  EXPECT_EQ(middle.x + middle.width, 495 - 12);
  for (const auto& r : wide) {
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.width, 495);
    EXPECT_LE(r.y + r.height, 870);
  }
}

TEST(Updater, AsksForTheWindowsTarget) {
  const auto settings = update::packaged_settings();
  EXPECT_EQ(settings.target(), "windows-x86_64");
  EXPECT_EQ(settings.current_version, ORBIA_VERSION);
  EXPECT_EQ(update::endpoint_address("https://h/u/{{target}}/{{arch}}/{{current_version}}", settings),
            std::string("https://h/u/windows/x86_64/") + ORBIA_VERSION);
}

}  // namespace
}  // namespace orbia::win32
