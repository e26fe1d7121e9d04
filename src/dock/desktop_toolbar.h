// The platform seams of docking. The logic in dock_controller.cpp only talks to
// these two interfaces, so it runs against a recording fake in tests and
// against X11 (x11_desktop.cpp) in the program.
#pragma once

#include "dock_types.h"

namespace orbia::dock {

// A desktop toolbar registry in the manner of a second taskbar: a registered
// window reserves a strip along a screen edge that other windows keep clear of.
// Results of these calls are never checked by the logic, as with a shell that
// answers every message.
class DesktopToolbar {
 public:
  virtual ~DesktopToolbar() = default;
  // Registers `window` as a toolbar on `edge`; reserves nothing yet.
  virtual void add(WindowId window, Edge edge) = 0;
  // Adjusts a proposed strip so it does not overlap strips that other
  // toolbars already hold on that edge; reserves nothing.
  virtual Rect query_position(WindowId window, Edge edge, Rect proposed) = 0;
  // Reserves the strip and answers the rectangle actually granted.
  virtual Rect set_position(WindowId window, Edge edge, Rect rect) = 0;
  // Withdraws the registration and any reservation.
  virtual void remove(WindowId window, Edge edge) = 0;
};

// Window placement and monitor queries. Every call must be safe from any
// thread and must neither wait for the window's event loop nor take focus.
class WindowPlacement {
 public:
  virtual ~WindowPlacement() = default;
  // The monitor nearest to the window, or nothing when it cannot be read.
  virtual std::optional<MonitorInfo> monitor_of(WindowId window) = 0;
  // The window's outer rectangle, or nothing when it cannot be read.
  virtual std::optional<Rect> window_rect(WindowId window) = 0;
  // Moves and sizes the window's outer rectangle, keeping it above others.
  virtual void place(WindowId window, Rect rect) = 0;
};

}  // namespace orbia::dock
