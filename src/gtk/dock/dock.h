// The one dock of the process, as the host uses it: the `dock_window` and
// `undock_window` commands, the release on window destruction and before a
// restart or uninstall, the watchdog's re-application and the move handler's
// is-docked query. Without an X display every operation does nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dock/dock_controller.h"
#include "x11_desktop.h"

namespace orbia::dock {

class Dock {
 public:
  // Opens a private X connection (empty name: $DISPLAY).
  explicit Dock(const std::string& display_name = {});
  ~Dock();

  void dock_window(WindowId window, std::string_view edge, std::optional<double> scale);
  bool release();
  void reapply();
  bool is_docked() const;

 private:
  std::unique_ptr<X11Desktop> desktop_;
  std::unique_ptr<DockController> controller_;
};

}  // namespace orbia::dock
