// The Windows host's main window and shell seams of the host contract.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "com_apartment.h"
#include "main_window.h"
#include "text_convert.h"
#include "win_platform.h"
#include "window_frame.h"

namespace orbia::win32 {

namespace {

void start_dragging_window(HWND window) {
  // With the primary button up there is nothing to drag with (the page
  // asks on a primary press, which is the right button when swapped).
  if (GetAsyncKeyState(primary_button_key(GetSystemMetrics(SM_SWAPBUTTON) != 0)) >= 0) return;
  // The system's own move loop, as a press on a caption would start it;
  // posted so the page's call is answered first.
  ReleaseCapture();
  PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

}  // namespace

host::NativeWindow WinPlatform::native_window() const {
  return reinterpret_cast<host::NativeWindow>(app_.window.load());
}

double WinPlatform::window_scale() const { return win32::window_scale(app_.window.load()); }

void WinPlatform::start_dragging() { start_dragging_window(app_.window.load()); }

void WinPlatform::set_always_on_top(bool on_top) { set_topmost(app_.window.load(), on_top); }

void WinPlatform::unminimize() {
  HWND window = app_.window.load();
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
}

void WinPlatform::show() { ShowWindow(app_.window.load(), SW_SHOW); }

void WinPlatform::focus() {
  HWND window = app_.window.load();
  SetForegroundWindow(window);
  SetFocus(window);
}

void WinPlatform::activate() { activate_window(app_.window.load()); }

void WinPlatform::centre_on_monitor() { win32::centre_on_monitor(app_.window.load()); }

void WinPlatform::destroy_window() {
  // Posted even from the main thread: the call arrives inside a WebView2
  // callback, and destroying the view's window there pulls the view away
  // under the runtime's feet. The destroy handler releases the dock and ends
  // the message loop.
  post_to_main([this] {
    if (HWND window = app_.window.load()) DestroyWindow(window);
  });
}

// An alert over a fullscreen program: the widget goes to the top of the
// top-most band and asks for the foreground; where the foreground lock
// refuses it, the taskbar button flashes until the widget is brought forward.
host::NativeWindow WinPlatform::focused_window() const {
  return reinterpret_cast<host::NativeWindow>(GetForegroundWindow());
}

void WinPlatform::raise_for_alert() {
  HWND window = app_.window.load();
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  ShowWindow(window, SW_SHOW);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  if (!SetForegroundWindow(window)) {
    FLASHWINFO flash{sizeof flash, window, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
  }
}

void WinPlatform::end_alert() {
  FLASHWINFO flash{sizeof flash, app_.window.load(), FLASHW_STOP, 0, 0};
  FlashWindowEx(&flash);
}

void WinPlatform::give_focus_to(host::NativeWindow window) {
  SetForegroundWindow(reinterpret_cast<HWND>(window));
}

// Released in place: the window can be resized from its edges again.
void WinPlatform::undocked() { update_resize_border(app_.window.load(), false); }

void WinPlatform::open_address(const std::string& url, host::Completion done) {
  const std::wstring address = widen(url);
  run_on_worker([address, done] {
    const ComApartment com;
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) {
      done.resolve();
    } else {
      done.reject("cannot open the address (error " + std::to_string(result) + ")");
    }
  });
}

}  // namespace orbia::win32
