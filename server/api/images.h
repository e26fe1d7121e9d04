// Uploaded pictures: only raster formats every web view shows (JPEG, PNG,
// WebP, GIF) are taken, they must decode completely, and they get a WebP
// display copy of bounded size. Everything else about an upload (its name,
// its declared type) is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace orbia::api {

// Call once at start, before any thread starts and any other function here.
void init_images(const char* argv0);
// Loads the image library, the first time; the functions below call it, code
// that uses the library itself calls it first. Throws when it cannot.
void ready_images();

struct ImageKind {
  std::string extension;  // "jpg", "png", "webp" or "gif"
  std::string mime;
  int width = 0;
  int height = 0;
};

struct ImageRefusal {
  int status;           // 415 not an accepted image, 413 too many pixels
  std::string message;  // Spanish
};

// The one check of an uploaded picture before it is decoded: at most
// `max_bytes` (413, the limit stated as "La imagen supera el límite de
// 5 MiB."), then what inspect_image checks.
std::variant<ImageKind, ImageRefusal> check_image_upload(std::string_view bytes, std::uint64_t max_bytes,
                                                         std::uint64_t max_pixels);

// Reads the header: the format and size, within `max_pixels`.
std::variant<ImageKind, ImageRefusal> inspect_image(std::string_view bytes, std::uint64_t max_pixels);

// Decodes the whole picture (turned upright by its orientation tag, metadata
// dropped) into a WebP of at most `max_width` x `max_height` pixels, shrunk
// to fit with its proportions kept, never enlarged; a picture that fails to
// decode, or is cut short, is refused.
std::variant<std::string, ImageRefusal> make_webp_copy(std::string_view bytes, int max_width, int max_height);

// The same within a square of `max_side`: the display copy.
inline std::variant<std::string, ImageRefusal> make_webp_copy(std::string_view bytes, int max_side) {
  return make_webp_copy(bytes, max_side, max_side);
}

// The feed's small copy: the feed shows pictures about 270 px wide, so twice
// that keeps them sharp on a double-density screen. Tall pictures are cut to
// the height of the largest image size by the page, so the height stops at
// twice that.
inline constexpr int kFeedCopyWidth = 560;
inline constexpr int kFeedCopyMaxHeight = 1200;

}  // namespace orbia::api
