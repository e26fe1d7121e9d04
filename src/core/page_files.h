// The page files compiled into the executable: looked up by path and
// decompressed on request.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "embedded_assets.h"

namespace orbia::host {

struct PageFile {
  enum class Lookup { Found, NotFound, Corrupt };
  Lookup lookup = Lookup::NotFound;
  std::string bytes;           // decompressed, when found
  std::string_view mime_type;  // when found
};

// The MIME type served for a path, by its extension.
std::string_view mime_type_for(std::string_view path);

// Decompresses the entry for `path` (as page_path_for_request gives it). An
// entry that does not decode to its recorded size is Corrupt.
PageFile load_page_file(std::span<const web::EmbeddedFile> table, std::string_view path);

}  // namespace orbia::host
