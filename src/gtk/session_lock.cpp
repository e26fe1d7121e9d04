// Whether the user's session is locked, for proof of view: an impression
// seen by nobody must not count. logind's LockedHint on this process's
// session (set by the desktop's locker) and the freedesktop ScreenSaver's
// ActiveChanged (X screensavers and desktops that offer it) both move the
// state; the contract tells the page of each change and answers the state
// ("session.isLocked").
#include <gio/gio.h>
#include <unistd.h>

#include "host_services.h"

namespace orbia::host {

namespace {

struct LockWatch {
  HostApp* app = nullptr;
  bool logind_locked = false;
  bool saver_active = false;
  GDBusProxy* session = nullptr;
};

LockWatch& watch() {
  static LockWatch w;
  return w;
}

void publish() {
  auto& w = watch();
  if (w.app) w.app->contract->session_lock_changed(w.logind_locked || w.saver_active);
}

void read_locked_hint() {
  auto& w = watch();
  if (!w.session) return;
  if (GVariant* v = g_dbus_proxy_get_cached_property(w.session, "LockedHint")) {
    w.logind_locked = g_variant_get_boolean(v);
    g_variant_unref(v);
  }
}

void on_session_properties(GDBusProxy*, GVariant*, GStrv, gpointer) {
  read_locked_hint();
  publish();
}

void on_saver_active(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* params, gpointer) {
  gboolean active = FALSE;
  g_variant_get(params, "(b)", &active);
  watch().saver_active = active;
  publish();
}

// This process's logind session, as a proxy on the system bus that keeps
// LockedHint up to date; nothing without logind. Asked without waiting, so a
// slow or absent logind never holds up the window.
void on_session_proxy(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_finish(result, &error);
  if (!proxy) {
    g_message("session lock: logind session unreadable (%s)", error ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  watch().session = proxy;
  g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(on_session_properties), nullptr);
  read_locked_hint();
  publish();
}

void on_session_path(GObject* source, GAsyncResult* result, gpointer) {
  auto* system = G_DBUS_CONNECTION(source);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(system, result, &error);
  if (!reply) {
    g_message("session lock: no logind session (%s)", error ? error->message : "?");
    g_clear_error(&error);
    g_object_unref(system);
    return;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  g_dbus_proxy_new(system, G_DBUS_PROXY_FLAGS_GET_INVALIDATED_PROPERTIES, nullptr, "org.freedesktop.login1",
                   path, "org.freedesktop.login1.Session", nullptr, on_session_proxy, nullptr);
  g_variant_unref(reply);
  g_object_unref(system);
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusConnection* system = g_bus_get_finish(result, &error);
  if (!system) {
    g_message("session lock: no system bus (%s)", error ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  g_dbus_connection_call(system, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "GetSessionByPID",
                         g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_session_path, nullptr);
}

void watch_logind() { g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, nullptr); }

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;
  // Kept for the life of the process, like the subscription.
  g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_saver_active, nullptr, nullptr);
}

void watch_screensaver() { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr); }

}  // namespace

void install_session_lock(HostApp& app) {
  watch().app = &app;
  app.on_started.push_back([] {
    watch_logind();
    watch_screensaver();
  });
}

}  // namespace orbia::host
