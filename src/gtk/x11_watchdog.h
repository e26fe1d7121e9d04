// The window watchdog thread (X11). It talks to the X server over a
// connection of its own (XCB), so it never waits for the GTK main loop: it
// reads the window's state there, restores a minimized or hidden window
// (mapping it, which the window manager turns into a restore) and re-asserts
// the top-most state; the GTK side of a restore is queued to the main loop
// without waiting.
#pragma once

#include "host_app.h"

namespace orbia::host {

// Starts the thread for the realized main window. Throws std::system_error
// when the thread cannot be started.
void start_watchdog(HostApp& app);

}  // namespace orbia::host
