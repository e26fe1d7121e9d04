// Docking through Wine's own application desktop toolbar shell: the shared
// docking logic driving SHAppBarMessage and SetWindowPos on a real window.
#include <gtest/gtest.h>

#include <windows.h>

#include "appbar_desktop.h"
#include "dock/dock_controller.h"

namespace orbia::win32 {
namespace {

// Lets the window's own thread (this one) carry out the asynchronous moves.
void pump(DWORD ms = 300) {
  const ULONGLONG end = GetTickCount64() + ms;
  MSG msg;
  while (GetTickCount64() < end) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

class AppBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrbiaAppBarTest";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, wc.lpszClassName, L"appbar", WS_POPUP, 900,
                              100, 330, 580, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    pump();
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info));
    monitor_ = info.rcMonitor;
  }
  void TearDown() override {
    controller_.release();
    DestroyWindow(window_);
  }

  dock::WindowId id() const { return reinterpret_cast<std::uintptr_t>(window_); }
  RECT rect() const {
    RECT r{};
    GetWindowRect(window_, &r);
    return r;
  }

  AppBarDesktop desktop_;
  dock::DockController controller_{desktop_, desktop_};
  HWND window_ = nullptr;
  RECT monitor_{};
};

TEST_F(AppBarTest, DocksAsAFullHeightStripOnEitherEdge) {
  struct Case {
    const char* edge;
    double scale;
    LONG width;
  } cases[] = {{"right", 1.0, 330}, {"left", 1.5, 495}, {"right", 1.25, 413}};
  for (const auto& c : cases) {
    controller_.dock_window(id(), c.edge, c.scale);
    pump();
    const RECT r = rect();
    EXPECT_TRUE(controller_.is_docked()) << c.edge;
    EXPECT_EQ(r.right - r.left, c.width) << c.edge << " at " << c.scale;
    if (std::string_view(c.edge) == "right") {
      EXPECT_EQ(r.right, monitor_.right) << "flush with the monitor's right edge";
    } else {
      EXPECT_EQ(r.left, monitor_.left) << "flush with the monitor's left edge";
    }
    EXPECT_EQ(r.top, monitor_.top);
    EXPECT_EQ(r.bottom, monitor_.bottom);
  }
}

TEST_F(AppBarTest, ReapplyPutsAMovedStripBack) {
  controller_.dock_window(id(), "right", 1.0);
  pump();
  const RECT docked = rect();
  SetWindowPos(window_, nullptr, 200, 200, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  pump();
  ASSERT_NE(rect().left, docked.left);
  controller_.reapply();
  pump();
  const RECT back = rect();
  EXPECT_EQ(back.left, docked.left);
  EXPECT_EQ(back.right, docked.right);
  EXPECT_EQ(back.bottom, docked.bottom);
}

TEST_F(AppBarTest, ReleasingThroughNoneFloatsBesideTheWorkAreaEdge) {
  controller_.dock_window(id(), "right", 1.0);
  pump();
  controller_.dock_window(id(), "none", 1.0);
  pump();
  EXPECT_FALSE(controller_.is_docked());
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info));
  const RECT r = rect();
  EXPECT_EQ(r.right, info.rcWork.right - 10);
  EXPECT_EQ(r.top, info.rcWork.top + 10);
  EXPECT_EQ(r.right - r.left, 330);
  EXPECT_EQ(r.bottom - r.top, 580);
  // Undocked already: nothing moves.
  SetWindowPos(window_, nullptr, 300, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  pump();
  controller_.dock_window(id(), "none", 1.0);
  pump();
  EXPECT_EQ(rect().left, 300);
}

}  // namespace
}  // namespace orbia::win32
