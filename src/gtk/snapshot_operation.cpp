// The GTK host's capture of its web view for `window.snapshot`: its visible
// region, never the desktop, as a data: URL under kSnapshotMaxBytes.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "gtk_platform.h"
#include "snapshot_fit.h"

namespace orbia::host {
namespace {

struct Capture {
  std::function<void(Snapshot)> taken;
  std::function<void(std::string)> failed;
};

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, GObjectUnref>;

// `pixbuf` encoded as `type` ("png" or "jpeg"); empty when encoding failed.
std::string encode(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean ok =
      std::string_view(type) == "jpeg"
          ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, "quality", "85", nullptr)
          : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
  if (error) g_error_free(error);
  std::string out = ok && buffer ? std::string(buffer, size) : std::string();
  g_free(buffer);
  return out;
}

std::string data_url(const std::string& bytes, const char* mime) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = std::string("data:") + mime + ";base64," + b64;
  g_free(b64);
  return out;
}

// PNG while it fits (sharp text), else JPEG, scaled down until it fits;
// empty when nothing fits.
std::string fit(GdkPixbuf* full) {
  std::string png = encode(full, "png");
  if (!png.empty() && png.size() <= kSnapshotMaxBytes) return data_url(png, "image/png");
  const int width = gdk_pixbuf_get_width(full);
  const int height = gdk_pixbuf_get_height(full);
  double scale = 1.0;
  Pixbuf current(GDK_PIXBUF(g_object_ref(full)));
  while (scale > 0) {
    std::string jpeg = encode(current.get(), "jpeg");
    if (jpeg.empty()) break;
    if (jpeg.size() <= kSnapshotMaxBytes) return data_url(jpeg, "image/jpeg");
    scale = next_snapshot_scale(scale, jpeg.size());
    const int w = static_cast<int>(width * scale);
    const int h = static_cast<int>(height * scale);
    if (scale <= 0 || w < 1 || h < 1) break;
    current.reset(gdk_pixbuf_scale_simple(full, w, h, GDK_INTERP_BILINEAR));
    if (!current) break;
  }
  return {};
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Capture> done(static_cast<Capture*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    std::string why = error ? error->message : "no picture";
    if (error) g_error_free(error);
    done->failed("the web view could not be captured: " + why);
    return;
  }
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  Pixbuf pixbuf(width > 0 && height > 0 ? gdk_pixbuf_get_from_surface(surface, 0, 0, width, height)
                                        : nullptr);
  cairo_surface_destroy(surface);
  if (!pixbuf) {
    done->failed("the web view's picture is empty");
    return;
  }
  std::string url = fit(pixbuf.get());
  if (url.empty()) {
    done->failed("the picture does not fit the size limit");
    return;
  }
  done->taken(Snapshot{std::move(url), width, height});
}

}  // namespace

void GtkPlatform::capture(std::function<void(Snapshot)> taken, std::function<void(std::string)> failed) {
  webkit_web_view_get_snapshot(app_.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, new Capture{std::move(taken), std::move(failed)});
}

}  // namespace orbia::host
