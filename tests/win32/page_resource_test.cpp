// The answers WebView2 gets for requests under the app's own origin, built
// from the real page table compiled into the program.
#include <gtest/gtest.h>

#include <algorithm>

#include "embedded_assets.h"
#include "page_resource.h"

namespace orbia::win32 {
namespace {

struct Case {
  const wchar_t* method;
  const wchar_t* uri;
  int status;
  const wchar_t* headers;
};

class PageResourceTest : public testing::TestWithParam<Case> {};

TEST_P(PageResourceTest, AnswersWithStatusAndType) {
  const Case& c = GetParam();
  const PageResource page = page_resource_for(c.method, c.uri);
  EXPECT_EQ(page.status, c.status) << c.uri;
  EXPECT_EQ(page.headers, c.headers) << c.uri;
  if (c.status == 200) EXPECT_FALSE(page.body.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PageResourceTest,
    testing::Values(Case{L"GET", L"orbia://app/", 200, L"Content-Type: text/html"},
                    Case{L"GET", L"orbia://app", 200, L"Content-Type: text/html"},
                    Case{L"GET", L"orbia://app/index.html", 200, L"Content-Type: text/html"},
                    Case{L"HEAD", L"orbia://app/index.html", 200, L"Content-Type: text/html"},
                    Case{L"GET", L"ORBIA://app/index.html", 200, L"Content-Type: text/html"},
                    Case{L"GET", L"orbia://app/renderer.js?v=3#top", 200, L"Content-Type: text/javascript"},
                    Case{L"GET", L"orbia://app/index.css", 200, L"Content-Type: text/css"},
                    Case{L"GET", L"orbia://app/manifest.json", 200, L"Content-Type: application/json"},
                    Case{L"GET", L"orbia://app/assets/logo-orbia.png", 200, L"Content-Type: image/png"},
                    Case{L"GET", L"orbia://app/%69ndex.html", 200, L"Content-Type: text/html"},
                    Case{L"POST", L"orbia://app/index.html", 405, L"Content-Type: text/plain"},
                    Case{L"GET", L"orbia://app/missing.js", 404, L"Content-Type: text/plain"},
                    Case{L"GET", L"orbia://app/assets%2Flogo-orbia.png", 404, L"Content-Type: text/plain"},
                    Case{L"GET", L"orbia://app/index.html%00", 404, L"Content-Type: text/plain"},
                    Case{L"GET", L"orbia://app/index.html%2", 404, L"Content-Type: text/plain"},
                    // Only the app's own origin is served.
                    Case{L"GET", L"https://app/index.html", 404, L"Content-Type: text/plain"},
                    Case{L"GET", L"orbia://app.example/index.html", 404, L"Content-Type: text/plain"},
                    Case{L"GET", L"orbia://app:8080/index.html", 404, L"Content-Type: text/plain"},
                    Case{L"GET", L"orbia://user@app/index.html", 404, L"Content-Type: text/plain"},
                    Case{L"GET", L"orbia://App/index.html", 404, L"Content-Type: text/plain"}));

TEST(PageResource, ServesEveryChunkOfTheBundleAsJavaScriptWhole) {
  // The page is ES modules: a chunk served with another type is refused by
  // the browser, one cut short breaks the page.
  int chunks = 0;
  for (const web::EmbeddedFile& file : web::embedded_files()) {
    if (file.path.rfind("/chunks/", 0) != 0) continue;
    ++chunks;
    const std::wstring uri = L"orbia://app" + std::wstring(file.path.begin(), file.path.end());
    const PageResource page = page_resource_for(L"GET", uri);
    EXPECT_EQ(page.status, 200) << file.path;
    EXPECT_EQ(page.headers, L"Content-Type: text/javascript") << file.path;
    EXPECT_EQ(page.body.size(), file.size) << file.path;
  }
  EXPECT_GT(chunks, 0) << "the bundle has no chunks/ folder any more";
}

TEST(PageResource, StartDocumentIsTheEmbeddedIndex) {
  const PageResource root = page_resource_for(L"GET", L"orbia://app/");
  const PageResource index = page_resource_for(L"GET", L"orbia://app/index.html");
  EXPECT_EQ(root.body, index.body);
  EXPECT_NE(root.body.find("<html"), std::string::npos);
  EXPECT_EQ(root.reason, L"OK");
  EXPECT_EQ(page_resource_for(L"PUT", L"orbia://app/").reason, L"Method Not Allowed");
}

TEST(AddressPath, KeepsThePathWithoutQueryOrFragment) {
  EXPECT_EQ(address_path("orbia://app/a/b.js?x=1#f"), "/a/b.js");
  EXPECT_EQ(address_path("orbia://app?x"), "/");
  EXPECT_EQ(address_path("orbia://app"), "/");
  EXPECT_EQ(address_path("no scheme"), "/");
}

}  // namespace
}  // namespace orbia::win32
