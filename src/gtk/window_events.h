// The main window's event handler: moves keep the window on its monitor, a
// close request from the system is refused and turned into `show-exit-modal`,
// destruction releases the dock and ends the program, losing the focus sets
// the window on top again.
#pragma once

#include "host_app.h"

namespace orbia::host {

void connect_window_events(HostApp& app);

}  // namespace orbia::host
