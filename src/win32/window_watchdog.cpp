#include "window_watchdog.h"

#include <thread>

#include "main_window.h"
#include "win_platform.h"

namespace orbia::win32 {

host::ObservedWindow observe_window(HWND window) {
  if (!IsWindow(window)) return {};
  return {IsIconic(window) != FALSE, IsWindowVisible(window) != FALSE};
}

void carry_out(host::WatchdogStep step, HWND window, host::HostDock& dock) {
  switch (step) {
    case host::WatchdogStep::Restore:
      // Restores from the minimized state and shows, never activating.
      ShowWindowAsync(window, SW_SHOWNOACTIVATE);
      set_topmost(window, true);
      break;
    case host::WatchdogStep::Reassert:
      set_topmost(window, true);
      dock.reapply_dock();
      break;
    case host::WatchdogStep::Nothing: break;
  }
}

void start_watchdog(WinHost& app) {
  std::thread([&app] {
    host::WatchdogPolicy policy;
    for (;;) {
      std::this_thread::sleep_for(host::kWatchdogPeriod);
      HWND window = app.window.load();
      if (!window) continue;
      carry_out(policy.tick(observe_window(window)), window, *app.platform);
    }
  }).detach();
}

}  // namespace orbia::win32
