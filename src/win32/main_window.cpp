#include "main_window.h"

#include <cmath>

#include "app_config.h"
#include "card_shape.h"
#include "card_surface.h"
#include "host_log.h"
#include "text_convert.h"
#include "webview_host.h"
#include "win_platform.h"
#include "window_frame.h"

namespace orbia::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"OrbiaRivevurererMain";
// A sizing frame for the system's sizing loop (no frame is drawn: see
// WM_NCCALCSIZE); neither maximize nor minimize boxes.
constexpr DWORD kMainWindowStyle = WS_POPUP | WS_THICKFRAME | WS_CLIPCHILDREN;
WinHost* g_app = nullptr;  // the window procedure's host; one window per process

int scaled(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

void keep_on_monitor(HWND window) {
  if (g_app->platform->is_docked()) return;
  RECT rect;
  if (!GetWindowRect(window, &rect)) return;
  std::optional<host::Area> monitor;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (HMONITOR m = MonitorFromWindow(window, MONITOR_DEFAULTTONULL); m && GetMonitorInfoW(m, &info)) {
    monitor = host::Area{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right - info.rcMonitor.left,
                         info.rcMonitor.bottom - info.rcMonitor.top};
  }
  const host::Size size{rect.right - rect.left, rect.bottom - rect.top};
  if (const auto target = host::position_after_move({rect.left, rect.top}, false, monitor, size)) {
    SetWindowPos(window, nullptr, target->x, target->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void set_minimum_size(HWND window, MINMAXINFO* limits) {
  const host::Size least = minimum_window_size(window_scale(window));
  limits->ptMinTrackSize.x = least.width;
  limits->ptMinTrackSize.y = least.height;
}

LRESULT hit_test(HWND window, LPARAM lparam) {
  POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
  ScreenToClient(window, &p);
  RECT client;
  GetClientRect(window, &client);
  return hit_test_code(resize_edge_at({p.x, p.y}, {client.right, client.bottom}, window_scale(window),
                                      g_app->platform->is_docked()));
}

// A new scale (the window moved to another monitor, or the setting changed):
// a docked strip is laid out again at the new width; a floating window takes
// the size the system proposes for the new scale.
void follow_scale_change(HWND window, double scale, const RECT* suggested) {
  if (g_app->platform->is_docked()) {
    run_on_worker([app = g_app, scale] { app->platform->rescale_dock(scale); });
  } else {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  apply_window_shape(window);
}

// Sent to every top-level window when the shell (Explorer) starts again; the
// toolbar registrations of the old shell are gone with it.
UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

void on_shell_restarted() {
  run_on_worker([app = g_app] { app->platform->register_dock_again(); });
}

// Where the window first appears, sized for the scale of the monitor it is on.
void place_first(HWND window) {
  const double scale = window_scale(window);
  const host::Size size{scaled(host::kMainWindow.width, scale), scaled(host::kMainWindow.height, scale)};
  const host::Point at = first_position(primary_work_area(), size);
  SetWindowPos(window, HWND_TOPMOST, at.x, at.y, size.width, size.height, SWP_NOACTIVATE);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: set_minimum_size(window, reinterpret_cast<MINMAXINFO*>(lparam)); return 0;
    case WM_NCCALCSIZE:
      // The sizing frame is there for the system's sizing loop only: no
      // part of the window is frame, the client area is all of it.
      if (wparam) return 0;
      break;
    case WM_NCHITTEST: return hit_test(window, lparam);
    case WM_PARENTNOTIFY:
      // The web view's window arrives above the resize border: back on top.
      if (LOWORD(wparam) == WM_CREATE) raise_resize_border(window);
      break;
    case WM_SIZE:
      if (g_app->webview) g_app->webview->resize();
      apply_window_shape(window);
      update_resize_border(window, g_app->platform->is_docked());
      return 0;
    case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT: no background flash
    case WM_PAINT:
      paint_window_surface(window, g_app->webview ? g_app->webview->notice() : nullptr);
      return 0;
    case WM_LBUTTONUP:
      if (g_app->webview) g_app->webview->clicked();
      return 0;
    case WM_DPICHANGED:
      follow_scale_change(window, HIWORD(wparam) / 96.0, reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_MOVE:
      keep_on_monitor(window);
      if (g_app->webview) g_app->webview->moved();
      return 0;
    case WM_SETFOCUS:
      if (g_app->webview) g_app->webview->focus();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) set_topmost(window, true);
      return 0;
    case WM_SYSCOMMAND:
      // Neither maximizable nor minimizable; everything else as usual.
      if ((wparam & 0xFFF0) == SC_MAXIMIZE) return 0;
      break;
    case WM_CLOSE:
      // Closing is an administrator's decision, taken in the page.
      g_app->contract->close_requested();
      return 0;
    case WM_DESTROY:
      g_app->window = nullptr;
      g_app->platform->release_dock();
      PostQuitMessage(0);
      return 0;
    default:
      if (message == taskbar_created_message()) {
        on_shell_restarted();
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::vector<host::Area> card_region_rects(int width, int height, double scale) {
  // The shape is computed in logical pixels and each rectangle scaled, so
  // the cut follows the page's own rounding at every scale.
  const host::Size logical{static_cast<std::int32_t>(std::floor(width / scale)),
                           static_cast<std::int32_t>(std::floor(height / scale))};
  std::vector<host::Area> out;
  for (const auto& r : host::card_shape(logical)) {
    const int left = scaled(r.x, scale);
    const int top = scaled(r.y, scale);
    out.push_back({left, top, scaled(r.x + r.width, scale) - left, scaled(r.y + r.height, scale) - top});
  }
  return out;
}

void set_topmost(HWND window, bool on_top) {
  SetWindowPos(window, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

void activate_window(HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(window);
  set_topmost(window, true);
}

void centre_on_monitor(HWND window) {
  RECT rect;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  if (!GetWindowRect(window, &rect) || !monitor || !GetMonitorInfoW(monitor, &info)) return;
  const RECT& m = info.rcMonitor;
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  SetWindowPos(window, nullptr, m.left + (m.right - m.left - w) / 2, m.top + (m.bottom - m.top - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND create_window_frame(WinHost& app) {
  g_app = &app;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = window_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hIcon = LoadIconW(cls.hInstance, MAKEINTRESOURCEW(32512));
  cls.hbrBackground = nullptr;  // the page paints everything
  cls.lpszClassName = kWindowClass;
  RegisterClassExW(&cls);

  // The size is known in physical pixels only once the monitor is: the
  // window is made on the primary monitor, then sized for its scale and
  // placed. No owner and a tool window: no taskbar button, and on every
  // virtual desktop.
  const std::wstring title = widen(host::kMainWindow.title);
  const host::Area work = primary_work_area();
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kWindowClass, title.c_str(),
                                kMainWindowStyle, work.x, work.y, host::kMainWindow.width,
                                host::kMainWindow.height, nullptr, nullptr, cls.hInstance, nullptr);
  if (!window) return nullptr;
  place_first(window);
  attach_resize_border(window);
  app.window = window;
  apply_window_shape(window);  // transparent before it is first shown
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  return window;
}

HWND create_main_window(WinHost& app) {
  HWND window = create_window_frame(app);
  if (!window) return nullptr;
  app.webview =
      WebView::create(app, window, [](std::string why) { log_line("the page cannot be shown: " + why); });
  return window;
}

}  // namespace orbia::win32
