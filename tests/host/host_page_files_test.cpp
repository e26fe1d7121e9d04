// Serving the embedded page: lookups, decompression, MIME types, the request
// paths of the app origin, and which documents count as the app's own.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_origin.h"
#include "embedded_assets.h"
#include "page_files.h"

namespace orbia::host {
namespace {

std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedPage, EveryEntryDecodesToItsRecordedSize) {
  auto table = web::embedded_files();
  ASSERT_FALSE(table.empty());
  for (const auto& entry : table) {
    PageFile file = load_page_file(table, entry.path);
    EXPECT_EQ(file.lookup, PageFile::Lookup::Found) << entry.path;
    EXPECT_EQ(file.bytes.size(), entry.size) << entry.path;
  }
}

TEST(EmbeddedPage, HoldsTheNamedFilesWithTheirTypes) {
  auto table = web::embedded_files();
  struct Named {
    const char* path;
    const char* mime;
  };
  for (auto [path, mime] :
       {Named{"/index.html", "text/html"}, Named{"/renderer.js", "text/javascript"},
        Named{"/index.css", "text/css"}, Named{"/manifest.json", "application/json"},
        Named{"/assets/logo-orbia.png", "image/png"}, Named{"/assets/orbiaapp.png", "image/png"}}) {
    PageFile file = load_page_file(table, path);
    ASSERT_EQ(file.lookup, PageFile::Lookup::Found) << path;
    EXPECT_EQ(file.mime_type, mime) << path;
  }
  EXPECT_NE(load_page_file(table, "/index.html").bytes.find("<html"), std::string::npos);
  EXPECT_EQ(load_page_file(table, "/assets/logo-orbia.png").bytes.substr(1, 3), "PNG");
}

TEST(PageFiles, UnknownAndCorruptEntries) {
  auto good = brotli("<!doctype html>");
  std::vector<unsigned char> garbage{0x12, 0x34, 0x56, 0x78, 0x9a};
  std::vector<web::EmbeddedFile> table{
      {"/a.html", good, 15},
      {"/garbage.js", garbage, 40},
      {"/short.css", good, 14},  // recorded size disagrees with the data
  };
  EXPECT_EQ(load_page_file(table, "/a.html").lookup, PageFile::Lookup::Found);
  EXPECT_EQ(load_page_file(table, "/a.html").bytes, "<!doctype html>");
  EXPECT_EQ(load_page_file(table, "/missing.html").lookup, PageFile::Lookup::NotFound);
  EXPECT_EQ(load_page_file(table, "/A.html").lookup, PageFile::Lookup::NotFound);
  EXPECT_EQ(load_page_file(table, "/garbage.js").lookup, PageFile::Lookup::Corrupt);
  EXPECT_EQ(load_page_file(table, "/short.css").lookup, PageFile::Lookup::Corrupt);
}

TEST(PageFiles, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  };
  for (auto [path, mime] :
       {Case{"/x.HTML", "text/html"}, Case{"/vendor/socket.io.min.js", "text/javascript"},
        Case{"/fonts/poppins-latin-400-normal.woff2", "font/woff2"}, Case{"/fonts/a.woff", "font/woff"},
        Case{"/a.svg", "image/svg+xml"}, Case{"/photo.jpeg", "image/jpeg"}, Case{"/sound.mp3", "audio/mpeg"},
        Case{"/no-extension", "application/octet-stream"},
        Case{"/archive.tar.gz", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type_for(path), mime) << path;
  }
}

TEST(AppOrigin, RequestPaths) {
  struct Case {
    const char* raw;
    const char* path;
  };
  for (auto [raw, path] :
       {Case{"", "/index.html"}, Case{"/", "/index.html"}, Case{"/index.html", "/index.html"},
        Case{"/assets/logo%20orbia.png", "/assets/logo orbia.png"}, Case{"/a%2Fb.js", ""},
        Case{"/a%00.js", ""}, Case{"renderer.js", "/renderer.js"}}) {
    EXPECT_EQ(page_path_for_request(raw), path) << raw;
  }
}

TEST(AppOrigin, OnlyTheAppsOwnDocuments) {
  struct Case {
    const char* uri;
    bool own;
  };
  for (auto [uri, own] : {Case{"orbia://app/index.html", true}, Case{"orbia://app/", true},
                          Case{"ORBIA://app/index.html", true}, Case{"orbia://app/index.html?x=1#y", true},
                          Case{"orbia://app.evil/index.html", false}, Case{"orbia://apps/", false},
                          Case{"orbia://evil@app/", false}, Case{"orbia://app:80/", false},
                          Case{"http://127.0.0.1:47880/orbia/api/", false}, Case{"about:blank", false},
                          Case{"file:///index.html", false}, Case{"", false}, Case{"not a uri", false}}) {
    EXPECT_EQ(is_app_document(uri), own) << uri;
  }
}

}  // namespace
}  // namespace orbia::host
