#include "view_guard.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <string>

#include "app_config.h"
#include "app_origin.h"
#include "page_guard.h"

namespace orbia::host {
namespace {

void log_line(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s%s%s\n", std::string(kProductName).c_str(), what, detail ? ": " : "",
               detail ? detail : "");
}

void open_outside(const char* uri) {
  g_app_info_launch_default_for_uri_async(
      uri, nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          log_line("cannot open a link outside", error ? error->message : nullptr);
          g_clear_error(&error);
        }
      },
      nullptr);
}

void follow_outside(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && opens_outside(uri, webkit_navigation_action_is_user_gesture(action))) open_outside(uri);
}

// A link with a target or `window.open` asks for a new view; the widget has
// only its one window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  follow_outside(action);
  return nullptr;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    follow_outside(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        !is_app_document(uri ? uri : "")) {
      log_line("kept the page; a document of another origin tried to replace it", nullptr);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // WebKit's own choice: subframes navigate freely, downloads download
}

// A load of another document that fails must not put WebKit's error page in
// place of the widget.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer) {
  return !is_app_document(failing_uri ? failing_uri : "");
}

struct Restart {
  HostApp* app;
  RendererRestarts pace;
};

gboolean reload_page(gpointer data) {
  auto* app = static_cast<HostApp*>(data);
  if (app->view && !app->shutting_down) webkit_web_view_load_uri(app->view, std::string(kStartPage).c_str());
  return G_SOURCE_REMOVE;
}

void on_renderer_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* restart = static_cast<Restart*>(data);
  if (restart->app->shutting_down || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const auto delay = restart->pace.after_death(RendererRestarts::Clock::now());
  log_line(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
               ? "the page's renderer ran out of memory; reloading"
               : "the page's renderer died; reloading",
           nullptr);
  g_timeout_add(guint(delay.count()), reload_page, restart->app);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string dir = folder ? folder : std::string(g_get_home_dir()) + "/Downloads";
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string path = download_path(dir, suggested_name ? suggested_name : "", [](const std::string& p) {
    return g_file_test(p.c_str(), G_FILE_TEST_EXISTS);
  });
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) {
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  log_line("download failed", error ? error->message : nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// No browser menu (reload, back, open in a new window, save the picture):
// the page's own context menus still open, its handler runs before this.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  log_line("kept the browser's context menu away", nullptr);
  return TRUE;
}

// Nothing of the widget is printed (window.print() opens no dialog).
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

}  // namespace

void guard_view(HostApp& app) {
  g_signal_connect(app.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(app.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(app.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(app.view, "print", G_CALLBACK(on_print), nullptr);
  auto* restart = new Restart{&app, RendererRestarts{}};  // lives as long as the program
  g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(on_renderer_gone), restart);
  g_signal_connect(app.context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace orbia::host
