#include "images.h"

#include "common/free_memory.h"
#include "size_text.h"
#include "vips_library.h"

#include <malloc.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace orbia::api {

namespace {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) vips().g_object_unref(p);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;

ImageRefusal not_an_image() {
  return {415, "El archivo no es una imagen válida (se aceptan JPG, PNG, WebP o GIF)."};
}
ImageRefusal damaged_image() { return {415, "La imagen está dañada o incompleta: no se puede leer entera."}; }

std::optional<ImageKind> kind_of_loader(std::string_view loader) {
  if (loader == "jpegload_buffer") return ImageKind{"jpg", "image/jpeg"};
  if (loader == "pngload_buffer") return ImageKind{"png", "image/png"};
  if (loader == "webpload_buffer") return ImageKind{"webp", "image/webp"};
  if (loader == "gifload_buffer") return ImageKind{"gif", "image/gif"};
  return std::nullopt;
}

}  // namespace

void init_images(const char* argv0) {
  set_vips_program_name(argv0);
  // glibc gives each thread that allocates while others do a malloc arena of
  // its own, up to eight per core, and a picture's decode leaves tens of MiB
  // in the arena of the handler thread that made it. A batch of uploads then
  // raised the server's memory with every handler thread it reached. Two
  // arenas (and the trim after each copy below) keep it at about one
  // picture's worth whatever the batch.
  mallopt(M_ARENA_MAX, 2);
}

void ready_images() { vips(); }

std::variant<ImageKind, ImageRefusal> check_image_upload(std::string_view bytes, std::uint64_t max_bytes,
                                                         std::uint64_t max_pixels) {
  if (bytes.size() > max_bytes)
    return ImageRefusal{413, "La imagen supera el límite de " + size_text(max_bytes) + "."};
  return inspect_image(bytes, max_pixels);
}

std::variant<ImageKind, ImageRefusal> inspect_image(std::string_view bytes, std::uint64_t max_pixels) {
  if (bytes.empty()) return not_an_image();
  const char* loader = vips().vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader) {
    vips().vips_error_clear();
    return not_an_image();
  }
  // The loader's class name ("VipsForeignLoadPngBuffer") maps to its
  // operation nickname ("pngload_buffer"), which does not change with the
  // library that decodes the format.
  const char* nickname = vips().vips_nickname_find(vips().g_type_from_name(loader));
  auto kind = kind_of_loader(nickname ? nickname : "");
  if (!kind) return not_an_image();
  ImagePtr im(vips().vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                                VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!im) {
    vips().vips_error_clear();
    return not_an_image();
  }
  kind->width = vips().vips_image_get_width(im.get());
  kind->height = vips().vips_image_get_height(im.get());
  if (kind->width <= 0 || kind->height <= 0) return not_an_image();
  if (static_cast<std::uint64_t>(kind->width) * static_cast<std::uint64_t>(kind->height) > max_pixels)
    return ImageRefusal{413, "La imagen tiene demasiados píxeles."};
  return *kind;
}

namespace {

std::variant<std::string, ImageRefusal> webp_copy(std::string_view bytes, int max_width, int max_height) {
  VipsImage* raw = nullptr;
  // A picture the decoder cannot read whole (cut off, or claiming more
  // pixels than its data holds) is refused instead of being stored with the
  // rest filled in grey. libjpeg tells missing data only as a warning, so
  // JPEG stops at warnings; the other decoders report it as an error. The
  // decode runs while the copy is written, so that is where it fails.
  const char* loader = vips().vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  const char* nickname = loader ? vips().vips_nickname_find(vips().g_type_from_name(loader)) : nullptr;
  const bool jpeg = nickname && std::string_view(nickname) == "jpegload_buffer";
  if (vips().vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &raw, max_width, "height",
                                   max_height, "size", VIPS_SIZE_DOWN, "option_string",
                                   jpeg ? "fail_on=warning" : "fail_on=error", nullptr) != 0) {
    vips().vips_error_clear();
    return damaged_image();
  }
  ImagePtr thumb(raw);
  void* out = nullptr;
  size_t len = 0;
  if (vips().vips_webpsave_buffer(thumb.get(), &out, &len, "Q", 82, "strip", TRUE, nullptr) != 0) {
    vips().vips_error_clear();
    return damaged_image();
  }
  std::string webp(static_cast<const char*>(out), len);
  vips().g_free(out);
  return webp;
}

}  // namespace

std::variant<std::string, ImageRefusal> make_webp_copy(std::string_view bytes, int max_width,
                                                       int max_height) {
  auto result = webp_copy(bytes, max_width, max_height);
  // The decode's pages, freed now, go back to the system instead of staying
  // in the arena for whichever request comes next.
  memory::release_freed();
  return result;
}

}  // namespace orbia::api
