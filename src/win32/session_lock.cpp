// Whether the user's session is locked, for proof of view: an impression
// seen by nobody must not count. Session notifications go to a hidden
// window of their own, so the main window's procedure is left alone; the
// contract tells the page of each lock and unlock and answers the state (the
// program starts in an unlocked session: it runs at log-on).
#include <windows.h>
#include <wtsapi32.h>

#include <string>

#include "host_log.h"
#include "host_services.h"

namespace orbia::win32 {

namespace {

WinHost* g_app = nullptr;

void set_locked(bool locked) {
  if (g_app && g_app->contract) g_app->contract->session_lock_changed(locked);
}

LRESULT CALLBACK lock_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_WTSSESSION_CHANGE) {
    if (wp == WTS_SESSION_LOCK) set_locked(true);
    if (wp == WTS_SESSION_UNLOCK) set_locked(false);
    return 0;
  }
  if (msg == WM_DESTROY) WTSUnRegisterSessionNotification(hwnd);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void watch_session() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = lock_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"OrbiaSessionLock";
  RegisterClassW(&cls);
  // A top-level window that is never shown: message-only windows are not
  // documented to receive session notifications.
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, cls.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, cls.hInstance, nullptr);
  if (!hwnd || !WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION)) {
    log_line("session lock: notifications unavailable (error " + std::to_string(GetLastError()) + ")");
  }
}

}  // namespace

void install_session_lock(WinHost& app) {
  g_app = &app;
  app.on_started.push_back(watch_session);
}

}  // namespace orbia::win32
