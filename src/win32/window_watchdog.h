// The window watchdog thread: every 300 ms it looks at the main window and,
// by the shared policy, restores a minimized or hidden one without taking
// the focus, and every 1.5 s sets it top-most again and re-applies the dock.
// It calls ShowWindowAsync and SetWindowPos with SWP_ASYNCWINDOWPOS on the
// handle directly, so it never waits for the main thread.
#pragma once

#include "host_platform.h"
#include "watchdog_policy.h"
#include "win_host.h"

namespace orbia::win32 {

// What the window looks like right now, to the policy.
host::ObservedWindow observe_window(HWND window);

// Carries out one step of the policy on `window`.
void carry_out(host::WatchdogStep step, HWND window, host::HostDock& dock);

// Throws std::system_error when the thread cannot be started.
void start_watchdog(WinHost& app);

}  // namespace orbia::win32
