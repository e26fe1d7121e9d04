#include "page_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace orbia::host {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kMimeTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".map", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".txt", "text/plain"},
}};

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  for (const auto& [ext, type] : kMimeTypes)
    if (ends_with_ignoring_case(path, ext)) return type;
  return "application/octet-stream";
}

PageFile load_page_file(std::span<const web::EmbeddedFile> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const web::EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == table.end() || it->path != path) {
    // The table is documented as sorted; a linear pass keeps lookups right if
    // a generator ever breaks that promise.
    it = std::find_if(table.begin(), table.end(), [&](const web::EmbeddedFile& f) { return f.path == path; });
    if (it == table.end()) return {};
  }
  PageFile file;
  file.bytes.resize(it->size);
  std::size_t decoded = it->size;
  auto result = BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(file.bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size) {
    return {PageFile::Lookup::Corrupt, {}, {}};
  }
  file.lookup = PageFile::Lookup::Found;
  file.mime_type = mime_type_for(path);
  return file;
}

}  // namespace orbia::host
