// The window watchdog thread (X11). It talks to the X server over a
// connection of its own (XCB), so it never waits for the GTK main loop. It
// sleeps until the X server reports a change of the window's mapping or
// state, or until the next top-most re-assertion (every 1.5 s) is due; then it
// looks at the window, restores it when minimized or hidden (mapping it, which
// the window manager turns into a restore) and re-asserts the top-most state
// where the window has lost it. The GTK side of a restore is queued to the
// main loop without waiting.
#pragma once

#include "host_app.h"

namespace orbia::host {

// Starts the thread for the realized main window. Throws std::system_error
// when the thread cannot be started.
void start_watchdog(HostApp& app);

}  // namespace orbia::host
