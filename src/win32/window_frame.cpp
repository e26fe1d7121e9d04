#include "window_frame.h"

#include <algorithm>
#include <cmath>

#include "app_config.h"
#include "card_shape.h"
#include "dock/dock_controller.h"
#include "win_host.h"

namespace orbia::win32 {
namespace {

constexpr wchar_t kBorderClass[] = L"OrbiaResizeBorder";

int scaled(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// The card's edges in client pixels (right and bottom just outside).
struct Card {
  int left, top, right, bottom, band, corner;
};

Card card_of(host::Size client, double scale) {
  const int inset = scaled(host::kCardInset, scale);
  return {inset,
          inset,
          client.width - inset,
          client.height - inset,
          scaled(kResizeBand, scale),
          scaled(kResizeCorner, scale)};
}

host::Size client_size(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

HWND border_of(HWND window) { return FindWindowExW(window, nullptr, kBorderClass, nullptr); }

void set_border_region(HWND border, host::Size client, double scale) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  for (const auto& r : resize_band_rects(client, scale)) {
    HRGN part = CreateRectRgn(r.x, r.y, r.x + r.width, r.y + r.height);
    CombineRgn(region, region, part, RGN_OR);
    DeleteObject(part);
  }
  if (!SetWindowRgn(border, region, TRUE)) DeleteObject(region);
}

// The border's edge for a press or a pointer at screen coordinates.
ResizeEdge edge_at_screen(HWND border, LPARAM lparam) {
  HWND window = GetParent(border);
  POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
  ScreenToClient(window, &p);
  return resize_edge_at({p.x, p.y}, client_size(window), window_scale(window), false);
}

LRESULT CALLBACK border_proc(HWND border, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCHITTEST: {
      // The sizing code gives the pointer its sizing shape; elsewhere the
      // press belongs to what lies beneath.
      const ResizeEdge edge = edge_at_screen(border, lparam);
      return edge == ResizeEdge::None ? HTTRANSPARENT : hit_test_code(edge);
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      // The system's own sizing loop, run by the main window as if the press
      // had landed on its frame.
      if (const ResizeEdge edge = edge_at_screen(border, lparam); edge != ResizeEdge::None) {
        HWND window = GetParent(border);
        PostMessageW(window, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit_test_code(edge)), lparam);
      }
      return 0;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_ERASEBKGND: return 1;  // nothing of its own to show
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(border, &paint);
      EndPaint(border, &paint);
      return 0;
    }
    default: return DefWindowProcW(border, message, wparam, lparam);
  }
}

}  // namespace

ResizeEdge resize_edge_at(host::Point point, host::Size client, double scale, bool docked) {
  if (docked) return ResizeEdge::None;
  const Card c = card_of(client, scale);
  if (c.right <= c.left || c.bottom <= c.top) return ResizeEdge::None;
  const int x = point.x;
  const int y = point.y;
  if (x < c.left - c.band || x >= c.right + c.band || y < c.top - c.band || y >= c.bottom + c.band) {
    return ResizeEdge::None;
  }
  const bool left = x < c.left + c.band;
  const bool right = x >= c.right - c.band;
  const bool top = y < c.top + c.band;
  const bool bottom = y >= c.bottom - c.band;
  // A rounded corner: the whole square that holds its arc resizes both ways.
  const bool corner_left = x < c.left + c.corner;
  const bool corner_right = x >= c.right - c.corner;
  const bool corner_top = y < c.top + c.corner;
  const bool corner_bottom = y >= c.bottom - c.corner;
  if (corner_top && corner_left) return ResizeEdge::TopLeft;
  if (corner_top && corner_right) return ResizeEdge::TopRight;
  if (corner_bottom && corner_left) return ResizeEdge::BottomLeft;
  if (corner_bottom && corner_right) return ResizeEdge::BottomRight;
  if (left) return ResizeEdge::Left;
  if (right) return ResizeEdge::Right;
  if (top) return ResizeEdge::Top;
  if (bottom) return ResizeEdge::Bottom;
  return ResizeEdge::None;
}

std::vector<host::Area> resize_band_rects(host::Size client, double scale) {
  const Card c = card_of(client, scale);
  if (c.right <= c.left || c.bottom <= c.top) return {};
  const int outer_left = c.left - c.band;
  const int outer_top = c.top - c.band;
  const int outer_right = c.right + c.band;
  const int outer_bottom = c.bottom + c.band;
  const RECT parts[] = {
      {outer_left, outer_top, outer_right, c.top + c.band},        // top band
      {outer_left, c.bottom - c.band, outer_right, outer_bottom},  // bottom band
      {outer_left, outer_top, c.left + c.band, outer_bottom},      // left band
      {c.right - c.band, outer_top, outer_right, outer_bottom},    // right band
      {outer_left, outer_top, c.left + c.corner, c.top + c.corner},
      {c.right - c.corner, outer_top, outer_right, c.top + c.corner},
      {outer_left, c.bottom - c.corner, c.left + c.corner, outer_bottom},
      {c.right - c.corner, c.bottom - c.corner, outer_right, outer_bottom},
  };
  std::vector<host::Area> out;
  for (RECT r : parts) {
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, client.width);
    r.bottom = std::min<LONG>(r.bottom, client.height);
    if (r.right > r.left && r.bottom > r.top)
      out.push_back({r.left, r.top, r.right - r.left, r.bottom - r.top});
  }
  return out;
}

LRESULT hit_test_code(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::Left: return HTLEFT;
    case ResizeEdge::Right: return HTRIGHT;
    case ResizeEdge::Top: return HTTOP;
    case ResizeEdge::Bottom: return HTBOTTOM;
    case ResizeEdge::TopLeft: return HTTOPLEFT;
    case ResizeEdge::TopRight: return HTTOPRIGHT;
    case ResizeEdge::BottomLeft: return HTBOTTOMLEFT;
    case ResizeEdge::BottomRight: return HTBOTTOMRIGHT;
    case ResizeEdge::None: break;
  }
  return HTCLIENT;
}

host::Size minimum_window_size(double scale) {
  return {scaled(host::kMainWindow.min_width, scale), scaled(host::kMainWindow.min_height, scale)};
}

host::Point first_position(host::Area work_area, host::Size size) {
  const std::int64_t right = std::int64_t{work_area.x} + work_area.width;
  const std::int64_t x = std::max<std::int64_t>(right - size.width - dock::kFloatingMargin, work_area.x);
  return {static_cast<std::int32_t>(x), work_area.y + dock::kFloatingMargin};
}

host::Area primary_work_area() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!primary || !GetMonitorInfoW(primary, &info)) return {0, 0, 1024, 768};
  const RECT& w = info.rcWork;
  return {w.left, w.top, w.right - w.left, w.bottom - w.top};
}

void attach_resize_border(HWND window) {
  if (border_of(window)) return;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = border_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.lpszClassName = kBorderClass;
  RegisterClassExW(&cls);
  const host::Size size = client_size(window);
  HWND border = CreateWindowExW(WS_EX_NOPARENTNOTIFY, kBorderClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                size.width, size.height, window, nullptr, cls.hInstance, nullptr);
  if (border) update_resize_border(window, false);
}

void update_resize_border(HWND window, bool docked) {
  HWND border = border_of(window);
  if (!border) return;
  if (docked) {
    ShowWindow(border, SW_HIDE);
    return;
  }
  const host::Size size = client_size(window);
  set_border_region(border, size, window_scale(window));
  SetWindowPos(border, HWND_TOP, 0, 0, size.width, size.height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void raise_resize_border(HWND window) {
  if (HWND border = border_of(window)) {
    SetWindowPos(border, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

int primary_button_key(bool buttons_swapped) { return buttons_swapped ? VK_RBUTTON : VK_LBUTTON; }

}  // namespace orbia::win32
