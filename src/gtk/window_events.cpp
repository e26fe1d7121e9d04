#include "window_events.h"

#include "app_config.h"
#include "gtk_platform.h"
#include "window_clamp.h"

namespace orbia::host {
namespace {

struct MoveTracker {
  bool known = false;
  int x = 0;
  int y = 0;
};

// GTK reports logical pixels; the rule works in physical ones.
void keep_on_monitor(HostApp& app, int logical_x, int logical_y) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(app.window));
  if (!native) return;
  int scale = std::max(1, gdk_window_get_scale_factor(native));
  std::optional<Area> monitor;
  if (GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native)) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    monitor = Area{g.x * scale, g.y * scale, g.width * scale, g.height * scale};
  }
  std::optional<Size> size;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  if (frame.width > 0 && frame.height > 0) size = Size{frame.width * scale, frame.height * scale};

  auto target =
      position_after_move({logical_x * scale, logical_y * scale}, app.platform->is_docked(), monitor, size);
  if (target) gtk_window_move(app.window, target->x / scale, target->y / scale);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* app = static_cast<HostApp*>(data);
  static MoveTracker last;
  if (!last.known || last.x != event->x || last.y != event->y) {
    last = {true, event->x, event->y};
    keep_on_monitor(*app, event->x, event->y);
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // A close request from the system (window manager, another program) never
  // closes the widget: the page decides, through its exit dialog.
  static_cast<HostApp*>(data)->contract->close_requested();
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* app = static_cast<HostApp*>(data);
  app->window = nullptr;
  app->view = nullptr;
  app->platform->release_dock();
  gtk_main_quit();
}

gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer) {
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  return FALSE;
}

}  // namespace

void connect_window_events(HostApp& app) {
  GtkWidget* window = GTK_WIDGET(app.window);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &app);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &app);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), &app);
}

}  // namespace orbia::host
