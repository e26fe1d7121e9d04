// Docking on X11 through the EWMH: the registered window reserves its strip
// with _NET_WM_STRUT_PARTIAL, so the window manager shrinks _NET_WORKAREA and
// maximized windows end at the strip. It talks over its own xcb connection,
// which is safe from any thread and never waits for GTK's main loop; errors
// (a window already gone, say) come back per request and are ignored.
#pragma once

#include <memory>
#include <string>

#include "dock/desktop_toolbar.h"

struct xcb_connection_t;

namespace orbia::dock {

class X11Desktop final : public DesktopToolbar, public WindowPlacement {
 public:
  // Nothing when the display cannot be opened; an empty name means $DISPLAY.
  static std::unique_ptr<X11Desktop> connect(const std::string& display_name = {});
  ~X11Desktop() override;

  void add(WindowId window, Edge edge) override;
  Rect query_position(WindowId window, Edge edge, Rect proposed) override;
  Rect set_position(WindowId window, Edge edge, Rect rect) override;
  void remove(WindowId window, Edge edge) override;

  std::optional<MonitorInfo> monitor_of(WindowId window) override;
  std::optional<Rect> window_rect(WindowId window) override;
  void place(WindowId window, Rect rect) override;

  struct Atoms;

 private:
  X11Desktop(xcb_connection_t* connection, std::uint32_t root, std::unique_ptr<Atoms> atoms);

  xcb_connection_t* connection_;
  std::uint32_t root_;
  std::unique_ptr<Atoms> atoms_;
};

}  // namespace orbia::dock
