#include "appbar_desktop.h"

#include <windows.h>
#include <shellapi.h>

namespace orbia::win32 {
namespace {

HWND hwnd_of(dock::WindowId window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

RECT to_rect(const dock::Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }
dock::Rect from_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// One record for every message: the window, the callback message, the edge,
// a rectangle (zero where none applies) and a zero parameter.
APPBARDATA record(dock::WindowId window, dock::Edge edge, dock::Rect rect = {}) {
  APPBARDATA data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_of(window);
  data.uCallbackMessage = kAppBarCallbackMessage;
  data.uEdge = static_cast<UINT>(edge);
  data.rc = to_rect(rect);
  data.lParam = 0;
  return data;
}

}  // namespace

static_assert(sizeof(APPBARDATA) == 48, "the shell expects the 64-bit record layout");
static_assert(static_cast<UINT>(dock::Edge::Left) == ABE_LEFT);
static_assert(static_cast<UINT>(dock::Edge::Right) == ABE_RIGHT);

void AppBarDesktop::add(dock::WindowId window, dock::Edge edge) {
  APPBARDATA data = record(window, edge);
  SHAppBarMessage(ABM_NEW, &data);
}

dock::Rect AppBarDesktop::query_position(dock::WindowId window, dock::Edge edge, dock::Rect proposed) {
  APPBARDATA data = record(window, edge, proposed);
  SHAppBarMessage(ABM_QUERYPOS, &data);
  return from_rect(data.rc);
}

dock::Rect AppBarDesktop::set_position(dock::WindowId window, dock::Edge edge, dock::Rect rect) {
  APPBARDATA data = record(window, edge, rect);
  SHAppBarMessage(ABM_SETPOS, &data);
  return from_rect(data.rc);
}

void AppBarDesktop::remove(dock::WindowId window, dock::Edge edge) {
  APPBARDATA data = record(window, edge);
  SHAppBarMessage(ABM_REMOVE, &data);
}

std::optional<dock::MonitorInfo> AppBarDesktop::monitor_of(dock::WindowId window) {
  HMONITOR monitor = MonitorFromWindow(hwnd_of(window), MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return dock::MonitorInfo{from_rect(info.rcMonitor), from_rect(info.rcWork)};
}

std::optional<dock::Rect> AppBarDesktop::window_rect(dock::WindowId window) {
  RECT r{};
  if (!GetWindowRect(hwnd_of(window), &r)) return std::nullopt;
  return from_rect(r);
}

void AppBarDesktop::place(dock::WindowId window, dock::Rect rect) {
  SetWindowPos(hwnd_of(window), HWND_TOPMOST, rect.left, rect.top, rect.width(), rect.height(),
               SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE);
}

}  // namespace orbia::win32
