// Docking on Windows: the main window registered with the shell as an
// application desktop toolbar (SHAppBarMessage), so the shell shrinks the work
// area and maximized windows end at the strip. Placement uses SetWindowPos
// with SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE: safe from any thread, never waits
// for the window's message loop and never takes the focus.
#pragma once

#include <cstdint>

#include "dock/desktop_toolbar.h"

namespace orbia::win32 {

// The toolbar callback message registered with the shell (WM_APP + 0x51). No
// handler acts on it: the watchdog's periodic re-application keeps the strip.
inline constexpr std::uint32_t kAppBarCallbackMessage = 0x8000 + 0x51;

class AppBarDesktop final : public dock::DesktopToolbar, public dock::WindowPlacement {
 public:
  void add(dock::WindowId window, dock::Edge edge) override;
  dock::Rect query_position(dock::WindowId window, dock::Edge edge, dock::Rect proposed) override;
  dock::Rect set_position(dock::WindowId window, dock::Edge edge, dock::Rect rect) override;
  void remove(dock::WindowId window, dock::Edge edge) override;

  std::optional<dock::MonitorInfo> monitor_of(dock::WindowId window) override;
  std::optional<dock::Rect> window_rect(dock::WindowId window) override;
  void place(dock::WindowId window, dock::Rect rect) override;
};

}  // namespace orbia::win32
