#include "dock.h"

namespace orbia::dock {

Dock::Dock(const std::string& display_name) : desktop_(X11Desktop::connect(display_name)) {
  if (desktop_) controller_ = std::make_unique<DockController>(*desktop_, *desktop_);
}

Dock::~Dock() = default;

void Dock::dock_window(WindowId window, std::string_view edge, std::optional<double> scale) {
  if (controller_) controller_->dock_window(window, edge, scale);
}

bool Dock::release() { return controller_ && controller_->release(); }

void Dock::reapply() {
  if (controller_) controller_->reapply();
}

bool Dock::is_docked() const { return controller_ && controller_->is_docked(); }

}  // namespace orbia::dock
