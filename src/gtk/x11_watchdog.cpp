#include "x11_watchdog.h"

#include <poll.h>
#include <pthread.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "gtk_platform.h"
#include "watchdog_policy.h"

namespace orbia::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kIconicState = 3;  // ICCCM WM_STATE
constexpr std::uint32_t kNetWmStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;
// A change is looked at once the window has been quiet this long: whoever
// hides a window to destroy it does both in a burst, and a window being
// destroyed must not be shown again in between.
constexpr std::chrono::milliseconds kSettle{100};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

enum class Wake {
  Due,      // the deadline passed with nothing of interest
  Changed,  // the window was unmapped, or its window-manager state changed
  Gone,     // the window was destroyed, or the connection broke
};

class X11Window {
 public:
  X11Window(xcb_connection_t* conn, xcb_window_t window) : conn_(conn), window_(window) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    wm_state_ = atom("WM_STATE");
    net_wm_state_ = atom("_NET_WM_STATE");
    hidden_ = atom("_NET_WM_STATE_HIDDEN");
    above_ = atom("_NET_WM_STATE_ABOVE");
    stacking_ = atom("_NET_CLIENT_LIST_STACKING");
    // This connection's own interest in the window; GTK's is untouched.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn_, window_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
  }

  ObservedWindow observe() {
    ObservedWindow seen;
    auto attrs_cookie = xcb_get_window_attributes(conn_, window_);
    auto state_cookie = xcb_get_property(conn_, 0, window_, wm_state_, wm_state_, 0, 2);
    auto net_cookie = xcb_get_property(conn_, 0, window_, net_wm_state_, XCB_ATOM_ATOM, 0, 64);

    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(conn_, attrs_cookie, nullptr), &std::free);
    if (attrs) seen.visible = attrs->map_state == XCB_MAP_STATE_VIEWABLE;

    Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(conn_, state_cookie, nullptr), &std::free);
    Reply<xcb_get_property_reply_t> net(xcb_get_property_reply(conn_, net_cookie, nullptr), &std::free);
    keeps_above_ = false;
    if (state || net) {
      bool minimized = false;
      if (state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4) {
        minimized = static_cast<const std::uint32_t*>(xcb_get_property_value(state.get()))[0] == kIconicState;
      }
      if (net && net->format == 32) {
        auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(net.get()));
        int count = xcb_get_property_value_length(net.get()) / 4;
        for (int i = 0; i < count; ++i) {
          minimized = minimized || atoms[i] == hidden_;
          keeps_above_ = keeps_above_ || atoms[i] == above_;
        }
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
    ask_keep_above();
    raise();
  }

  // The same, leaving out what already holds as of the last observe(): asking
  // the window manager again for a state the window has, or to raise a window
  // already on top, only makes it redo its stacking and echo a configure
  // event to the program's main loop.
  void reassert_topmost() {
    if (!keeps_above_) ask_keep_above();
    if (!on_top()) raise();
  }

  void flush() { xcb_flush(conn_); }

  // Sleeps until `deadline` or until the X server reports something that
  // matters for the window, whichever comes first. Everything else that
  // arrives (configure events, other properties, request errors) is dropped.
  Wake wait(Clock::time_point deadline) {
    for (;;) {
      // Events already read off the socket (while waiting for a reply) first.
      if (auto wake = take(xcb_poll_for_queued_event(conn_))) return *wake;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Wake::Due;
      pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60'000))) < 0 && errno != EINTR)
        return Wake::Gone;
      if (auto wake = take(xcb_poll_for_event(conn_))) return *wake;
      if (xcb_connection_has_error(conn_)) return Wake::Gone;
    }
  }

 private:
  // What one event (and every event queued behind it) says; nothing when
  // none of them matters.
  std::optional<Wake> take(xcb_generic_event_t* event) {
    std::optional<Wake> wake;
    for (; event; event = xcb_poll_for_queued_event(conn_)) {
      switch (event->response_type & 0x7f) {
        case XCB_DESTROY_NOTIFY: wake = Wake::Gone; break;
        case XCB_UNMAP_NOTIFY:
          if (!wake) wake = Wake::Changed;
          break;
        case XCB_PROPERTY_NOTIFY: {
          auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
          if (!wake && (property->atom == wm_state_ || property->atom == net_wm_state_)) wake = Wake::Changed;
          break;
        }
        default: break;
      }
      std::free(event);
    }
    return wake;
  }

  void ask_keep_above() {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window_;
    event.type = net_wm_state_;
    event.data.data32[0] = kNetWmStateAdd;
    event.data.data32[1] = above_;
    event.data.data32[2] = 0;
    event.data.data32[3] = kSourceApplication;
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }

  void raise() {
    const std::uint32_t stack_above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &stack_above);
  }

  // Whether the window manager's stacking list (bottom to top) ends with this
  // window. Without such a list the answer is no, so the window is raised.
  bool on_top() {
    auto cookie = xcb_get_property(conn_, 0, root_, stacking_, XCB_ATOM_WINDOW, 0, 4096);
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(conn_, cookie, nullptr), &std::free);
    if (!list || list->format != 32) return false;
    int count = xcb_get_property_value_length(list.get()) / 4;
    if (count <= 0) return false;
    return static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()))[count - 1] == window_;
  }

  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  xcb_connection_t* conn_;
  xcb_window_t window_;
  xcb_window_t root_;
  xcb_atom_t wm_state_, net_wm_state_, hidden_, above_, stacking_;
  bool keeps_above_ = false;
};

void watch(HostApp& app, std::string display, xcb_window_t xid) {
  pthread_setname_np(pthread_self(), "watchdog");
  xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return;  // no way to look at the window: nothing to keep up
  }
  X11Window window(conn, xid);
  auto next_reassert = Clock::now() + kReassertPeriod;
  for (;;) {
    Wake wake = window.wait(next_reassert);
    // Let a burst of changes end before looking, though for no longer than
    // the 300 ms a restore may take, whatever else keeps changing the window.
    const auto settle_limit = Clock::now() + kWatchdogPeriod;
    while (wake == Wake::Changed && Clock::now() < settle_limit) {
      Wake next = window.wait(std::min(Clock::now() + kSettle, settle_limit));
      if (next == Wake::Due) break;
      wake = next;
    }
    if (app.shutting_down || wake == Wake::Gone) break;
    const auto now = Clock::now();
    const bool due = now >= next_reassert;
    if (due) next_reassert = now + kReassertPeriod;
    switch (decide(window.observe(), due)) {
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
        window.reassert_topmost();
        window.flush();
        app.platform->reapply_dock();
        break;
      case WatchdogStep::Nothing: break;
    }
    window.flush();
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
