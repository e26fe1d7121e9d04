// The GTK host's main window and shell seams of the host contract.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "gtk_platform.h"

namespace orbia::host {
namespace {

// A focus request stamped with the X server's current time, so the window
// manager treats it as the newest user request rather than focus stealing.
void focus_window(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  guint32 stamp = native && GDK_IS_X11_WINDOW(native) ? gdk_x11_get_server_time(native) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window, stamp);
}

// The mouse button held down right now, or 0.
guint pressed_button(GdkDevice* pointer, GdkWindow* native) {
  GdkModifierType mask{};
  gdk_window_get_device_position(native, pointer, nullptr, nullptr, &mask);
  if (mask & GDK_BUTTON1_MASK) return 1;
  if (mask & GDK_BUTTON2_MASK) return 2;
  if (mask & GDK_BUTTON3_MASK) return 3;
  return 0;
}

// The page asks for keep-above every 2 s. Asking the window manager again for
// a state the window already has only makes it redo the window's state and
// stacking, and echo that to the main loop; a window that lost it is asked
// for it as before.
void set_keep_above(GtkWindow* window, bool flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (flag && gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE)) return;
  gtk_window_set_keep_above(window, flag);
}

// The window that has the focus (_NET_ACTIVE_WINDOW), None when unknown.
Window active_window(GdkWindow* native) {
  Display* display = GDK_WINDOW_XDISPLAY(native);
  Atom property = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(native), "_NET_ACTIVE_WINDOW");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window active = None;
  if (XGetWindowProperty(display, GDK_ROOT_WINDOW(), property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1) {
    active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return active;
}

void begin_drag(HostApp& app) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(app.window));
  if (!native) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  // With no button down there is nothing to drag with: a move started now
  // would follow the pointer until the next click.
  guint button = pressed_button(pointer, native);
  if (button == 0) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  guint32 time = button == app.last_button ? app.last_button_time : GDK_CURRENT_TIME;
  gtk_window_begin_move_drag(app.window, static_cast<gint>(button), x, y, time);
}

void centre(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (!native) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  gtk_window_move(window, area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2);
}

void open_with_default_handler(const std::string& url, Completion done) {
  struct Request {
    Completion done;
  };
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          request->done.resolve();
        } else {
          request->done.reject(error ? error->message : "cannot open the address");
          g_clear_error(&error);
        }
      },
      new Request{std::move(done)});
}

}  // namespace

bool GtkPlatform::window_exists() const { return app_.window != nullptr; }

NativeWindow GtkPlatform::native_window() const { return static_cast<NativeWindow>(app_.xid.load()); }

double GtkPlatform::window_scale() const { return static_cast<double>(app_.scale.load()); }

void GtkPlatform::start_dragging() { begin_drag(app_); }

void GtkPlatform::set_always_on_top(bool on_top) { set_keep_above(app_.window, on_top); }

void GtkPlatform::unminimize() { gtk_window_deiconify(app_.window); }

void GtkPlatform::show() { gtk_widget_show(GTK_WIDGET(app_.window)); }

void GtkPlatform::focus() { focus_window(app_.window); }

void GtkPlatform::activate() {
  gtk_window_deiconify(app_.window);
  gtk_widget_show(GTK_WIDGET(app_.window));
  focus_window(app_.window);
  gtk_window_set_keep_above(app_.window, TRUE);
}

void GtkPlatform::centre_on_monitor() { centre(app_.window); }

void GtkPlatform::destroy_window() {
  // The destroy handler releases the dock and ends the event loop.
  host::run_on_main([this] {
    if (app_.window) gtk_widget_destroy(GTK_WIDGET(app_.window));
  });
}

// An alert must be seen even over a focused fullscreen window, which the
// window manager stacks above every keep-above one while it holds the focus.
// The widget asks to be activated (stamped with the server's time, so it is
// the newest request) and raised; a window manager that still refuses the
// focus is left the urgency hint, its way of flagging the window.
NativeWindow GtkPlatform::focused_window() const {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(app_.window));
  return native && GDK_IS_X11_WINDOW(native) ? static_cast<NativeWindow>(active_window(native)) : 0;
}

void GtkPlatform::raise_for_alert() {
  GtkWindow* window = app_.window;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_set_keep_above(window, TRUE);
  focus_window(window);
  if (native) gdk_window_raise(native);
  gtk_window_set_urgency_hint(window, TRUE);
}

void GtkPlatform::end_alert() { gtk_window_set_urgency_hint(app_.window, FALSE); }

void GtkPlatform::give_focus_to(NativeWindow previous) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(app_.window));
  if (!native || !GDK_IS_X11_WINDOW(native)) return;
  GdkDisplay* display = gdk_window_get_display(native);
  gdk_x11_display_error_trap_push(display);
  if (GdkWindow* other = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(previous))) {
    gdk_window_focus(other, gdk_x11_get_server_time(native));
    g_object_unref(other);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

void GtkPlatform::open_address(const std::string& url, Completion done) {
  open_with_default_handler(url, std::move(done));
}

}  // namespace orbia::host
