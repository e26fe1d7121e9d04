#include "x11_watchdog.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "watchdog_policy.h"

namespace orbia::host {
namespace {

constexpr std::uint32_t kIconicState = 3;  // ICCCM WM_STATE
constexpr std::uint32_t kNetWmStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

class X11Window {
 public:
  X11Window(xcb_connection_t* conn, xcb_window_t window) : conn_(conn), window_(window) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    wm_state_ = atom("WM_STATE");
    net_wm_state_ = atom("_NET_WM_STATE");
    hidden_ = atom("_NET_WM_STATE_HIDDEN");
    above_ = atom("_NET_WM_STATE_ABOVE");
  }

  ObservedWindow observe() {
    ObservedWindow seen;
    auto attrs_cookie = xcb_get_window_attributes(conn_, window_);
    auto state_cookie = xcb_get_property(conn_, 0, window_, wm_state_, wm_state_, 0, 2);
    auto net_cookie = xcb_get_property(conn_, 0, window_, net_wm_state_, XCB_ATOM_ATOM, 0, 64);

    Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(conn_, attrs_cookie, nullptr),
                                                   &std::free);
    if (attrs) seen.visible = attrs->map_state == XCB_MAP_STATE_VIEWABLE;

    Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(conn_, state_cookie, nullptr), &std::free);
    Reply<xcb_get_property_reply_t> net(xcb_get_property_reply(conn_, net_cookie, nullptr), &std::free);
    if (state || net) {
      bool minimized = false;
      if (state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4) {
        minimized = static_cast<const std::uint32_t*>(xcb_get_property_value(state.get()))[0] == kIconicState;
      }
      if (net && net->format == 32) {
        auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(net.get()));
        int count = xcb_get_property_value_length(net.get()) / 4;
        for (int i = 0; i < count; ++i) minimized = minimized || atoms[i] == hidden_;
      }
      seen.minimized = minimized;
    }
    return seen;
  }

  // Mapping an iconic or withdrawn window is the ICCCM request to make it
  // normal again; the window manager restores it (without focusing it where
  // it honours that).
  void show_without_activating() { xcb_map_window(conn_, window_); }

  // Keep-above through the window manager, and raised to the top of that layer.
  void set_topmost() {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window_;
    event.type = net_wm_state_;
    event.data.data32[0] = kNetWmStateAdd;
    event.data.data32[1] = above_;
    event.data.data32[2] = 0;
    event.data.data32[3] = kSourceApplication;
    xcb_send_event(conn_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    const std::uint32_t stack_above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &stack_above);
  }

  void flush() { xcb_flush(conn_); }

  // Request errors arrive as events on this connection; nothing waits for
  // them, so they are simply dropped.
  void drop_events() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) std::free(event);
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  xcb_connection_t* conn_;
  xcb_window_t window_;
  xcb_window_t root_;
  xcb_atom_t wm_state_, net_wm_state_, hidden_, above_;
};

void watch(HostApp& app, std::string display, xcb_window_t xid) {
  xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return;  // no way to look at the window: nothing to keep up
  }
  X11Window window(conn, xid);
  WatchdogPolicy policy;
  for (;;) {
    std::this_thread::sleep_for(kWatchdogPeriod);
    if (app.shutting_down) break;
    switch (policy.tick(window.observe())) {
      case WatchdogStep::Restore:
        // The GTK side (deiconify, show) goes to the main loop without
        // waiting for it; the X side happens right here.
        run_on_main([&app] {
          if (!app.window) return;
          gtk_window_deiconify(app.window);
          gtk_widget_show(GTK_WIDGET(app.window));
        });
        window.show_without_activating();
        window.set_topmost();
        break;
      case WatchdogStep::Reassert:
        window.set_topmost();
        window.flush();
        app.dock.reapply();
        break;
      case WatchdogStep::Nothing:
        break;
    }
    window.flush();
    window.drop_events();
    if (xcb_connection_has_error(conn)) break;
  }
  xcb_disconnect(conn);
}

}  // namespace

void start_watchdog(HostApp& app) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(app.window));
  std::string name = display ? gdk_display_get_name(display) : "";
  auto xid = static_cast<xcb_window_t>(app.xid.load());
  if (xid == 0) return;  // not an X11 window: nothing this watchdog can do
  std::thread(watch, std::ref(app), std::move(name), xid).detach();
}

}  // namespace orbia::host
