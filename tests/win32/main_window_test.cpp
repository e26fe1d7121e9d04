// The main window as the program creates it (without its web view, which
// needs the runtime), on a real window of Wine's: where it first appears,
// resizing from the card's edges down to the minimum, the strip following a
// new scale and a restarted shell. The frame's decisions are checked as plain
// functions first.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "main_window.h"
#include "win_platform.h"
#include "window_frame.h"

namespace orbia::win32 {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(WindowFrame, FindsTheEdgeUnderAPointAroundTheCard) {
  // A 330 x 580 window at 100 %: the card spans 8..322 x 8..572.
  const host::Size client{330, 580};
  struct Case {
    host::Point at;
    ResizeEdge edge;
  } cases[] = {
      {{165, 290}, ResizeEdge::None},   // the page
      {{165, 3}, ResizeEdge::None},     // far out in the margin
      {{165, 4}, ResizeEdge::Top},      // just outside the card's top edge
      {{165, 11}, ResizeEdge::Top},     // just inside it
      {{165, 12}, ResizeEdge::None},    // past the band
      {{8, 290}, ResizeEdge::Left},     // on the left edge
      {{321, 290}, ResizeEdge::Right},  // on the right edge
      {{325, 290}, ResizeEdge::Right},  // outside it, within the band
      {{326, 290}, ResizeEdge::None},   // beyond the band
      {{317, 290}, ResizeEdge::None},   // the page's scroll bar, inside
      {{165, 570}, ResizeEdge::Bottom},      {{10, 10}, ResizeEdge::TopLeft},  // the rounded corner's square
      {{23, 5}, ResizeEdge::TopLeft},        {{24, 5}, ResizeEdge::Top},       // past the corner square
      {{320, 20}, ResizeEdge::TopRight},     {{12, 566}, ResizeEdge::BottomLeft},
      {{315, 570}, ResizeEdge::BottomRight},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_edge_at(c.at, client, 1.0, false), c.edge) << c.at.x << "," << c.at.y;
    EXPECT_EQ(resize_edge_at(c.at, client, 1.0, true), ResizeEdge::None)
        << "docked: " << c.at.x << "," << c.at.y;
  }
  // At 150 % the band and the inset scale: 6 px of band on each side of 12.
  EXPECT_EQ(resize_edge_at({6, 400}, {495, 870}, 1.5, false), ResizeEdge::Left);
  EXPECT_EQ(resize_edge_at({5, 400}, {495, 870}, 1.5, false), ResizeEdge::None);
  EXPECT_EQ(resize_edge_at({17, 400}, {495, 870}, 1.5, false), ResizeEdge::Left);
  EXPECT_EQ(resize_edge_at({18, 400}, {495, 870}, 1.5, false), ResizeEdge::None);
}

TEST(WindowFrame, TheBorderCoversExactlyWhereAnEdgeIsFound) {
  for (const double scale : {1.0, 1.25, 1.5}) {
    const host::Size client{static_cast<int>(330 * scale), static_cast<int>(580 * scale)};
    const auto rects = resize_band_rects(client, scale);
    ASSERT_FALSE(rects.empty());
    for (int y = 0; y < client.height; ++y) {
      for (int x = 0; x < client.width; ++x) {
        bool inside = false;
        for (const auto& r : rects) inside |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        const bool edge = resize_edge_at({x, y}, client, scale, false) != ResizeEdge::None;
        ASSERT_EQ(inside, edge) << x << "," << y << " at " << scale;
      }
    }
  }
}

TEST(WindowFrame, MinimumSizeAndFirstPositionFollowTheScaleAndTheWorkArea) {
  EXPECT_EQ(minimum_window_size(1.0).width, 320);
  EXPECT_EQ(minimum_window_size(1.0).height, 550);
  EXPECT_EQ(minimum_window_size(1.25).width, 400);
  EXPECT_EQ(minimum_window_size(1.25).height, 688);
  EXPECT_EQ(minimum_window_size(1.5).width, 480);
  EXPECT_EQ(minimum_window_size(1.5).height, 825);
  // 10 px inside the work area's top right corner, on any monitor.
  EXPECT_EQ(first_position({0, 0, 1920, 1040}, {330, 580}), (host::Point{1580, 10}));
  EXPECT_EQ(first_position({1920, 40, 1280, 984}, {495, 870}), (host::Point{2695, 50}));
  // A work area narrower than the window: its left edge.
  EXPECT_EQ(first_position({100, 0, 200, 600}, {330, 580}), (host::Point{100, 10}));
}

TEST(WindowFrame, DraggingWatchesTheLogicalPrimaryButton) {
  EXPECT_EQ(primary_button_key(false), VK_LBUTTON);
  EXPECT_EQ(primary_button_key(true), VK_RBUTTON);
}

// Lets this thread (the windows' own) handle its messages for a while or
// until `done` holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(10);
  }
}

RECT rect_of(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// Whether another toolbar on the right edge is pushed inwards: the shell
// holds a strip there for the program's window.
bool right_strip_reserved(HWND probe, const RECT& monitor) {
  APPBARDATA data{};
  data.cbSize = sizeof data;
  data.hWnd = probe;
  data.uEdge = ABE_RIGHT;
  SHAppBarMessage(ABM_NEW, &data);
  data.rc = {monitor.right - 50, monitor.top, monitor.right, monitor.bottom};
  SHAppBarMessage(ABM_QUERYPOS, &data);
  const bool pushed = data.rc.right < monitor.right;
  SHAppBarMessage(ABM_REMOVE, &data);
  return pushed;
}

class MainWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { start_main_queue(); }

  void SetUp() override {
    start_host_contract(app, "t0ken");
    window = create_window_frame(app);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pump_until([&] { return IsWindowVisible(window) != FALSE; }));
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info));
    monitor = info.rcMonitor;
  }

  void TearDown() override {
    app.platform->release_dock();
    if (IsWindow(window)) DestroyWindow(window);
    // The window's end posts the loop's quit message: taken here.
    pump_until([] { return false; }, 100ms);
  }

  void command(const std::string& name, json args) {
    std::atomic<bool> settled{false};
    app.contract->commands().call(
        name, args, host::Completion([&](json) { settled = true; }, [&](std::string) { settled = true; }));
    ASSERT_TRUE(pump_until([&] { return settled.load(); })) << name;
  }

  WinHost app;
  HWND window = nullptr;
  RECT monitor{};
};

TEST_F(MainWindow, FirstAppearsTenPixelsInsideTheWorkAreasTopRightCorner) {
  const host::Area work = primary_work_area();
  const RECT r = rect_of(window);
  EXPECT_EQ(r.right, work.x + work.width - 10);
  EXPECT_EQ(r.top, work.y + 10);
  EXPECT_EQ(r.right - r.left, 330);
  EXPECT_EQ(r.bottom - r.top, 580);
  // Unowned and a tool window without the application style: no taskbar
  // button, and Windows shows such a window on every virtual desktop.
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
  const LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(ex & WS_EX_APPWINDOW);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
}

TEST_F(MainWindow, PressesAtTheCardsEdgesReachASizingBorder) {
  const RECT r = rect_of(window);
  const LONG mid_x = (r.left + r.right) / 2;
  const LONG mid_y = (r.top + r.bottom) / 2;
  struct Case {
    POINT at;
    LRESULT code;
  } cases[] = {
      {{r.left + 9, mid_y}, HTLEFT},
      {{r.right - 10, mid_y}, HTRIGHT},
      {{mid_x, r.top + 10}, HTTOP},
      {{mid_x, r.bottom - 9}, HTBOTTOM},
      // Inside the rounded corners (the window is cut to the card there).
      {{r.left + 18, r.top + 18}, HTTOPLEFT},
      {{r.right - 18, r.bottom - 18}, HTBOTTOMRIGHT},
      {{mid_x, mid_y}, HTCLIENT},
  };
  for (const auto& c : cases) {
    // The window the system hands the press to, and what it answers there.
    HWND under = WindowFromPoint(c.at);
    ASSERT_TRUE(under == window || IsChild(window, under)) << c.at.x << "," << c.at.y;
    const LPARAM at = MAKELPARAM(c.at.x, c.at.y);
    EXPECT_EQ(SendMessageW(under, WM_NCHITTEST, 0, at), c.code) << c.at.x << "," << c.at.y;
  }
}

// Presses the left button at `from`, moves to `to` once the system's sizing
// loop runs, and lets go once `reached` holds; on its own thread, while this
// one runs the loop.
void drag(POINT from, POINT to, const std::function<bool()>& reached, DWORD loop_thread) {
  auto send = [](DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
  };
  auto in_loop = [loop_thread] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(loop_thread, &info) && (info.flags & GUI_INMOVESIZE);
  };
  auto wait = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1500 && !done(); ++i) Sleep(10);
  };
  SetCursorPos(from.x, from.y);
  send(MOUSEEVENTF_LEFTDOWN);
  wait(in_loop);
  // In steps, as a hand moves it.
  for (int i = 1; i <= 10; ++i) {
    SetCursorPos(from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10);
    send(MOUSEEVENTF_MOVE);
    Sleep(20);
  }
  wait(reached);
  send(MOUSEEVENTF_LEFTUP);
  wait([&] { return !in_loop(); });
}

TEST_F(MainWindow, ResizesFromItsRightEdgeButNeverBelowTheMinimum) {
  const RECT start = rect_of(window);
  const LONG y = (start.top + start.bottom) / 2;
  auto width = [&] {
    const RECT r = rect_of(window);
    return r.right - r.left;
  };
  std::atomic<bool> finished{false};
  const DWORD self = GetCurrentThreadId();
  std::thread hand([&] {
    drag(
        {start.right - 10, y}, {start.right - 210, y}, [&] { return width() == 320; }, self);
    finished = true;
  });
  // The sizing loop runs inside this thread's message handling.
  ASSERT_TRUE(pump_until([&] { return finished.load(); }, 60s));
  hand.join();
  EXPECT_EQ(width(), 320) << "dragged 200 px in: held at the minimum width";
  EXPECT_EQ(rect_of(window).left, start.left) << "the left edge stays";

  // Wider again from the left edge (the right one is near the screen's).
  const RECT shrunk = rect_of(window);
  finished = false;
  std::thread wider([&] {
    drag(
        {shrunk.left + 9, y}, {shrunk.left - 91, y}, [&] { return width() == 420; }, self);
    finished = true;
  });
  ASSERT_TRUE(pump_until([&] { return finished.load(); }, 60s));
  wider.join();
  EXPECT_EQ(rect_of(window).right, shrunk.right) << "the right edge stays";
  EXPECT_EQ(width(), 420);
}

TEST_F(MainWindow, ADockedStripTakesTheWidthOfANewScale) {
  command("dock_window", {{"edge", "right"}});
  ASSERT_TRUE(pump_until([&] { return rect_of(window).right - rect_of(window).left == 330; }));
  // Moved to a 150 % monitor: the system's message with its proposal for a
  // floating window, which a strip does not take.
  RECT suggested{100, 100, 595, 970};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_TRUE(pump_until([&] { return rect_of(window).right - rect_of(window).left == 495; }))
      << "the strip is " << rect_of(window).right - rect_of(window).left << " px wide";
  EXPECT_EQ(rect_of(window).right, monitor.right);
  EXPECT_EQ(rect_of(window).top, monitor.top);
}

TEST_F(MainWindow, AFloatingWindowTakesTheProposedRectangleOfANewScale) {
  RECT suggested{100, 100, 595, 970};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  pump_until([] { return false; }, 200ms);
  const RECT r = rect_of(window);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right - r.left, 495);
}

TEST_F(MainWindow, ARestartedShellGetsTheStripRegisteredAgain) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"OrbiaProbeBar";
  RegisterClassW(&cls);
  HWND probe = CreateWindowExW(WS_EX_TOOLWINDOW, cls.lpszClassName, L"probe", WS_POPUP, 0, 0, 10, 10, nullptr,
                               nullptr, cls.hInstance, nullptr);
  ASSERT_NE(probe, nullptr);
  command("dock_window", {{"edge", "right"}});
  ASSERT_TRUE(right_strip_reserved(probe, monitor));

  // The shell's restart: every registration it held is gone.
  APPBARDATA gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = window;
  SHAppBarMessage(ABM_REMOVE, &gone);
  ASSERT_FALSE(right_strip_reserved(probe, monitor));

  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(pump_until([&] { return right_strip_reserved(probe, monitor); }))
      << "the strip is reserved again";
  EXPECT_TRUE(app.platform->is_docked());
  DestroyWindow(probe);
}

}  // namespace
}  // namespace orbia::win32
