// libvips, opened on first use instead of linked: the library and the
// hundred others it brings (one or more per format it reads) took 20 ms of
// every start of the server, and most starts never see a picture. Calls go
// through vips().<the library's function>, with the library's own headers.
#pragma once

#include <vips/vips.h>

namespace orbia::api {

// clang-format off
#define ORBIA_VIPS_FUNCTIONS(X) \
  X(vips_init) \
  X(vips_version) \
  X(vips_concurrency_set) \
  X(vips_cache_set_max) \
  X(vips_error_buffer) \
  X(vips_error_clear) \
  X(vips_foreign_find_load_buffer) \
  X(vips_nickname_find) \
  X(vips_type_find) \
  X(vips_image_new_from_buffer) \
  X(vips_image_get_width) \
  X(vips_image_get_height) \
  X(vips_thumbnail_buffer) \
  X(vips_webpsave_buffer) \
  X(vips_jpegsave_buffer) \
  X(vips_xyz) \
  X(vips_extract_band) \
  X(vips_bandjoin) \
  X(vips_linear) \
  X(vips_copy) \
  X(vips_text) \
  X(vips_embed) \
  X(vips_black) \
  X(vips_ifthenelse) \
  X(g_type_from_name) \
  X(g_object_unref) \
  X(g_free)
// clang-format on

struct VipsLibrary {
// A name, which cannot be in parentheses.
#define ORBIA_VIPS_MEMBER(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
  ORBIA_VIPS_FUNCTIONS(ORBIA_VIPS_MEMBER)
#undef ORBIA_VIPS_MEMBER
};

// Opened and initialised on the first call (from any thread); throws when
// the library cannot be found or initialised.
const VipsLibrary& vips();

// The program name the library is initialised with (before the first call).
void set_vips_program_name(const char* argv0);

}  // namespace orbia::api
