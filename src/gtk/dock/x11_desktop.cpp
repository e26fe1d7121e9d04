#include "x11_desktop.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "strut_geometry.h"

namespace orbia::dock {

struct X11Desktop::Atoms {
  xcb_atom_t strut_partial = XCB_ATOM_NONE;
  xcb_atom_t strut = XCB_ATOM_NONE;
  xcb_atom_t client_list = XCB_ATOM_NONE;
  xcb_atom_t frame_extents = XCB_ATOM_NONE;
  xcb_atom_t wm_state = XCB_ATOM_NONE;
  xcb_atom_t wm_state_above = XCB_ATOM_NONE;
  xcb_atom_t supported = XCB_ATOM_NONE;
  xcb_atom_t moveresize = XCB_ATOM_NONE;
};

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

struct ScreenSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                     xcb_atom_t type) {
  auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 64), nullptr));
  std::vector<std::uint32_t> out;
  if (!reply || reply->format != 32 || reply->type != type) return out;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  out.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
  return out;
}

ScreenSize screen_size(xcb_connection_t* c, xcb_window_t root) {
  auto g = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  if (!g) return {};
  return {g->width, g->height};
}

// Struts of every managed window except `skip` (0 skips none). Requests go
// out together so the watchdog pays one round trip, not one per window.
std::vector<Strut> struts_of_clients(xcb_connection_t* c, xcb_window_t root, const X11Desktop::Atoms& a,
                                     xcb_window_t skip, ScreenSize screen) {
  const auto clients = cardinals(c, root, a.client_list, XCB_ATOM_WINDOW);
  std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
  for (const auto w : clients) {
    if (w == skip) continue;
    cookies.emplace_back(xcb_get_property(c, 0, w, a.strut_partial, XCB_ATOM_CARDINAL, 0, 12),
                         xcb_get_property(c, 0, w, a.strut, XCB_ATOM_CARDINAL, 0, 4));
  }
  std::vector<Strut> out;
  for (const auto& [partial_cookie, legacy_cookie] : cookies) {
    auto partial = own(xcb_get_property_reply(c, partial_cookie, nullptr));
    auto legacy = own(xcb_get_property_reply(c, legacy_cookie, nullptr));
    for (auto* reply : {partial.get(), legacy.get()}) {
      if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL) continue;
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply) / 4);
      if (auto s = parse_strut({data, count}, screen.width, screen.height)) {
        out.push_back(*s);
        break;  // the partial form wins over the legacy one
      }
    }
  }
  return out;
}

std::vector<Rect> monitors(xcb_connection_t* c, xcb_window_t root, ScreenSize screen) {
  std::vector<Rect> out;
  auto reply = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (reply) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      const auto* m = it.data;
      if (m->width == 0 || m->height == 0) continue;
      out.push_back(Rect{m->x, m->y, m->x + m->width, m->y + m->height});
    }
  }
  if (out.empty() && screen.width > 0 && screen.height > 0) {
    out.push_back(Rect{0, 0, screen.width, screen.height});
  }
  return out;
}

struct Extents {
  std::int32_t left = 0, right = 0, top = 0, bottom = 0;
};

Extents frame_extents(xcb_connection_t* c, xcb_window_t w, const X11Desktop::Atoms& a) {
  const auto v = cardinals(c, w, a.frame_extents, XCB_ATOM_CARDINAL);
  if (v.size() < 4) return {};
  return {static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]), static_cast<std::int32_t>(v[2]),
          static_cast<std::int32_t>(v[3])};
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto r = own(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

std::unique_ptr<X11Desktop> X11Desktop::connect(const std::string& display_name) {
  xcb_connection_t* c = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  const auto screen = xcb_setup_roots_iterator(setup);
  if (!screen.rem) {
    xcb_disconnect(c);
    return nullptr;
  }
  auto atoms = std::make_unique<Atoms>();
  atoms->strut_partial = intern(c, "_NET_WM_STRUT_PARTIAL");
  atoms->strut = intern(c, "_NET_WM_STRUT");
  atoms->client_list = intern(c, "_NET_CLIENT_LIST");
  atoms->frame_extents = intern(c, "_NET_FRAME_EXTENTS");
  atoms->wm_state = intern(c, "_NET_WM_STATE");
  atoms->wm_state_above = intern(c, "_NET_WM_STATE_ABOVE");
  atoms->supported = intern(c, "_NET_SUPPORTED");
  atoms->moveresize = intern(c, "_NET_MOVERESIZE_WINDOW");
  return std::unique_ptr<X11Desktop>(new X11Desktop(c, screen.data->root, std::move(atoms)));
}

X11Desktop::X11Desktop(xcb_connection_t* connection, std::uint32_t root, std::unique_ptr<Atoms> atoms)
    : connection_(connection), root_(root), atoms_(std::move(atoms)) {}

X11Desktop::~X11Desktop() { xcb_disconnect(connection_); }

void X11Desktop::add(WindowId, Edge) {
  // Registration alone reserves nothing on X11; the strut appears with the
  // first position.
}

Rect X11Desktop::query_position(WindowId window, Edge edge, Rect proposed) {
  const auto screen = screen_size(connection_, root_);
  const auto others =
      struts_of_clients(connection_, root_, *atoms_, static_cast<xcb_window_t>(window), screen);
  return avoid_struts(edge, proposed, others, screen.width, screen.height);
}

Rect X11Desktop::set_position(WindowId window, Edge edge, Rect rect) {
  const auto screen = screen_size(connection_, root_);
  const auto others =
      struts_of_clients(connection_, root_, *atoms_, static_cast<xcb_window_t>(window), screen);
  Rect granted = avoid_struts(edge, rect, others, screen.width, screen.height);
  // Keep the strip's width when another strip pushed it inwards.
  if (edge == Edge::Right) {
    granted.left = granted.right - rect.width();
  } else {
    granted.right = granted.left + rect.width();
  }
  const Strut strut = strut_for_strip(edge, granted, screen.width);
  const auto partial = strut.cardinals();
  const auto w = static_cast<xcb_window_t>(window);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, atoms_->strut_partial, XCB_ATOM_CARDINAL, 32,
                      partial.size(), partial.data());
  // Window managers without the partial form read the legacy one.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, atoms_->strut, XCB_ATOM_CARDINAL, 32, 4,
                      partial.data());
  xcb_flush(connection_);
  return granted;
}

void X11Desktop::remove(WindowId window, Edge) {
  const auto w = static_cast<xcb_window_t>(window);
  xcb_delete_property(connection_, w, atoms_->strut_partial);
  xcb_delete_property(connection_, w, atoms_->strut);
  xcb_flush(connection_);
}

std::optional<MonitorInfo> X11Desktop::monitor_of(WindowId window) {
  const auto screen = screen_size(connection_, root_);
  const auto all = monitors(connection_, root_, screen);
  const Rect where = window_rect(window).value_or(Rect{});
  const auto monitor = nearest_monitor(where, all);
  if (!monitor) return std::nullopt;
  const auto struts = struts_of_clients(connection_, root_, *atoms_, 0, screen);
  return MonitorInfo{*monitor, work_area(*monitor, struts, screen.width, screen.height)};
}

std::optional<Rect> X11Desktop::window_rect(WindowId window) {
  const auto w = static_cast<xcb_window_t>(window);
  auto geometry_cookie = xcb_get_geometry(connection_, w);
  auto origin_cookie = xcb_translate_coordinates(connection_, w, root_, 0, 0);
  auto geometry = own(xcb_get_geometry_reply(connection_, geometry_cookie, nullptr));
  auto origin = own(xcb_translate_coordinates_reply(connection_, origin_cookie, nullptr));
  if (!geometry || !origin) return std::nullopt;
  const Extents e = frame_extents(connection_, w, *atoms_);
  return Rect{origin->dst_x - e.left, origin->dst_y - e.top, origin->dst_x + geometry->width + e.right,
              origin->dst_y + geometry->height + e.bottom};
}

void X11Desktop::place(WindowId window, Rect rect) {
  const auto w = static_cast<xcb_window_t>(window);
  const Extents e = frame_extents(connection_, w, *atoms_);
  // x and y place the frame's outer corner (north-west gravity); width and
  // height are the client's own.
  const std::uint32_t values[] = {static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
                                  static_cast<std::uint32_t>(std::max(1, rect.width() - e.left - e.right)),
                                  static_cast<std::uint32_t>(std::max(1, rect.height() - e.top - e.bottom))};
  const auto supported = cardinals(connection_, root_, atoms_->supported, XCB_ATOM_ATOM);
  if (std::find(supported.begin(), supported.end(), atoms_->moveresize) != supported.end()) {
    // Asked of the window manager the way a desktop tool places windows: a
    // plain configure request from the window is kept out of reserved screen
    // edges by some window managers (openbox), the strip's own edge included.
    xcb_client_message_event_t move{};
    move.response_type = XCB_CLIENT_MESSAGE;
    move.format = 32;
    move.window = w;
    move.type = atoms_->moveresize;
    constexpr std::uint32_t north_west = 1, x_y_w_h = 0xF << 8, from_tool = 2 << 12;
    move.data.data32[0] = north_west | x_y_w_h | from_tool;
    for (int i = 0; i < 4; ++i) move.data.data32[i + 1] = values[i];
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&move));
  } else {
    xcb_configure_window(
        connection_, w,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
        values);
  }
  // Stay above other windows, as the page's always-on-top asks.
  xcb_client_message_event_t above{};
  above.response_type = XCB_CLIENT_MESSAGE;
  above.format = 32;
  above.window = w;
  above.type = atoms_->wm_state;
  above.data.data32[0] = 1;  // add
  above.data.data32[1] = atoms_->wm_state_above;
  above.data.data32[3] = 1;  // an application's own request
  xcb_send_event(connection_, 0, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&above));
  xcb_flush(connection_);
}

}  // namespace orbia::dock
