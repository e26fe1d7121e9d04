#include "main_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

#include "app_config.h"
#include "card_shape.h"
#include "embedded_assets.h"
#include "page_files.h"
#include "view_guard.h"
#include "window_events.h"

namespace orbia::host {
namespace {

// The window icon: the product logo fitted into 32 x 32 RGBA, from the
// page's small copy (the full picture would be decoded at 596 x 538 for it).
GdkPixbuf* load_window_icon() {
  PageFile logo = load_page_file(web::embedded_files(), "/assets/logo-orbia-112.png");
  if (logo.lookup != PageFile::Lookup::Found) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo.bytes.data()),
                                    logo.bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* source = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GdkPixbuf* icon = nullptr;
  if (source) {
    int w = gdk_pixbuf_get_width(source), h = gdk_pixbuf_get_height(source);
    double fit = 32.0 / std::max(w, h);
    int sw = std::max(1, int(std::lround(w * fit))), sh = std::max(1, int(std::lround(h * fit)));
    // Centred on whole pixels, so the scaled picture stays sharp.
    const int x = (32 - sw) / 2, y = (32 - sh) / 2;
    icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(icon, 0);
    gdk_pixbuf_composite(source, icon, x, y, sw, sh, x, y, fit, fit, GDK_INTERP_BILINEAR, 255);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

gboolean set_window_icon(gpointer data) {
  auto* app = static_cast<HostApp*>(data);
  if (app->window) {
    if (GdkPixbuf* icon = load_window_icon()) {
      gtk_window_set_icon(app->window, icon);
      g_object_unref(icon);
    }
  }
  return G_SOURCE_REMOVE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* app = static_cast<HostApp*>(data);
  GdkWindow* native = gtk_widget_get_window(widget);
  if (!native) return;
  // Frameless and neither maximizable nor minimizable: the window manager
  // offers no such actions of its own (the watchdog undoes a minimize anyway).
  const WindowOptions& o = kMainWindow;
  int removed = (o.maximizable ? 0 : GDK_FUNC_MAXIMIZE) | (o.minimizable ? 0 : GDK_FUNC_MINIMIZE);
  if (removed) gdk_window_set_functions(native, GdkWMFunction(GDK_FUNC_ALL | removed));
  if (GDK_IS_X11_WINDOW(native)) app->xid = gdk_x11_window_get_xid(native);
  app->scale = gdk_window_get_scale_factor(native);
}

void on_scale_changed(GObject* widget, GParamSpec*, gpointer data) {
  static_cast<HostApp*>(data)->scale = gtk_widget_get_scale_factor(GTK_WIDGET(widget));
}

gboolean remember_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* app = static_cast<HostApp*>(data);
  app->last_button = event->button;
  app->last_button_time = event->time;
  return FALSE;  // the page still gets the click
}

// Without a compositor an RGBA window's transparent pixels show as black, so
// the window is cut to the card's outline; with one, the page's own
// transparency does it and the full window keeps taking input (the page
// catches clicks in its margin while a dialog is open). WebKit's
// shared-memory renderer draws every change over what the window showed, so
// the card's soft shadow and its anti-aliased corners would darken with each
// repaint: there the window is cut to the card's outline too.
void update_shape(GtkWidget* window, RendererPath renderer) {
  if (!gtk_widget_get_realized(window)) return;
  if (gdk_screen_is_composited(gtk_widget_get_screen(window)) && renderer != RendererPath::SharedMemory) {
    gtk_widget_shape_combine_region(window, nullptr);
    return;
  }
  const Size size{gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window)};
  cairo_region_t* region = cairo_region_create();
  for (const Area& a : card_shape(size)) {
    cairo_rectangle_int_t r{a.x, a.y, a.width, a.height};
    cairo_region_union_rectangle(region, &r);
  }
  gtk_widget_shape_combine_region(window, region);
  cairo_region_destroy(region);
}

RendererPath renderer_of(gpointer app) { return static_cast<HostApp*>(app)->renderer; }

void on_size_allocate(GtkWidget* window, GdkRectangle*, gpointer app) {
  update_shape(window, renderer_of(app));
}

void on_composited_changed(GdkScreen*, gpointer app) {
  if (auto* a = static_cast<HostApp*>(app); a->window) update_shape(GTK_WIDGET(a->window), a->renderer);
}

void on_realized(GtkWidget* window, gpointer app) { update_shape(window, renderer_of(app)); }

// The view's settings, given at construction so the first page already runs
// with them. No developer extras: no inspector, by menu or by key.
WebKitSettings* view_settings(RendererPath renderer) {
  WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE, nullptr);
  if (renderer == RendererPath::SharedMemory)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  else if (renderer == RendererPath::Gpu)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  return settings;
}

}  // namespace

void create_main_window(HostApp& app, WebKitUserContentManager* content) {
  const WindowOptions& o = kMainWindow;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  app.window = GTK_WINDOW(window);
  gtk_widget_set_name(window, std::string(o.label).c_str());
  gtk_window_set_role(app.window, std::string(o.label).c_str());
  gtk_window_set_title(app.window, std::string(o.title).c_str());
  gtk_window_set_default_size(app.window, o.width, o.height);
  GdkGeometry limits{};
  limits.min_width = o.min_width;
  limits.min_height = o.min_height;
  gtk_window_set_geometry_hints(app.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(app.window, o.resizable);
  gtk_window_set_decorated(app.window, o.decorations);
  gtk_window_set_skip_taskbar_hint(app.window, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(app.window, o.skip_taskbar);
  gtk_window_set_keep_above(app.window, o.always_on_top);
  // On every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF): the feed stays in
  // view whichever desktop is shown, and a docked strip is reserved on each.
  gtk_window_stick(app.window);
  gtk_window_set_focus_on_map(app.window, o.focused);
  if (o.transparent) {
    // Only the page's own painting shows: an RGBA visual and no window
    // background (the web view's background is cleared below).
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitSettings* settings = view_settings(app.renderer);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "settings",
                                            settings, "user-content-manager", content,
                                            "is-controlled-by-automation", app.automation, nullptr));
  g_object_unref(settings);
  app.view = WEBKIT_WEB_VIEW(view);
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(app.view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), view);

  g_signal_connect(window, "realize", G_CALLBACK(on_realize), &app);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), &app);
  if (o.transparent) {
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realized), &app);
    g_signal_connect(window, "size-allocate", G_CALLBACK(on_size_allocate), &app);
    g_signal_connect(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(on_composited_changed),
                     &app);
  }
  g_signal_connect(view, "button-press-event", G_CALLBACK(remember_button), &app);
  connect_window_events(app);
  guard_view(app);

  webkit_web_view_load_uri(app.view, std::string(kStartPage).c_str());
  gtk_widget_show_all(window);
  if (o.focused) gtk_window_present(app.window);
  // Decoding the logo is not worth delaying the first page load for.
  g_idle_add_full(G_PRIORITY_LOW, set_window_icon, &app, nullptr);
}

}  // namespace orbia::host
