// The built-in operations of the page bridge (window, process, app, shell)
// and the host's own window commands.
#pragma once

#include "host_app.h"

namespace orbia::host {

// Adds the operations to app.router and `reset_window_position` to the
// command table.
void install_window_operations(HostApp& app);

// What an activation from a second start does (main thread): unminimize,
// show, focus and set on top, then raise `single-instance-opened`.
void activate_main_window(HostApp& app);

}  // namespace orbia::host
