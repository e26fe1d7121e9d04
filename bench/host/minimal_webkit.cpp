// The smallest WebKitGTK program comparable to the host: one window, one
// page served from a custom scheme, and the same probe (bench_probe.h). It
// stays up afterwards so its memory can be measured the same way as the host's.
//
// With ORBIA_BENCH_PAGE_DIR set it serves that folder (the built page)
// instead of its one-line page, read from disk per request: the same page as
// the host's, without the host.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "bench_probe.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>minimal</title></head>"
    "<body><p>minimal</p><script>document.body.dataset.ran = '1';</script></body></html>";

const char* mime_type(const char* path) {
  const char* ext = std::strrchr(path, '.');
  if (!ext) return "application/octet-stream";
  for (auto [e, type] : {std::pair{".html", "text/html"},
                         {".js", "text/javascript"},
                         {".css", "text/css"},
                         {".json", "application/json"},
                         {".png", "image/png"},
                         {".woff2", "font/woff2"}})
    if (std::strcmp(ext, e) == 0) return type;
  return "application/octet-stream";
}

void serve_folder(WebKitURISchemeRequest* request, const char* folder) {
  gchar* path = g_build_filename(folder, webkit_uri_scheme_request_get_path(request), nullptr);
  gchar* data = nullptr;
  gsize size = 0;
  int status = 200;
  if (!g_file_get_contents(path, &data, &size, nullptr)) {
    data = g_strdup("Not Found");
    size = std::strlen(data);
    status = 404;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_free(path);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (const char* folder = g_getenv("ORBIA_BENCH_PAGE_DIR")) {
    serve_folder(request, folder);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, std::strlen(kPage));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

int main() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  orbia::bench::add_probe(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 330, 580);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
