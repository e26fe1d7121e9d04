// Links that leave the widget, downloaded file names, and the pace of
// reloading after the renderer dies.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "page_guard.h"

namespace orbia::host {
namespace {

TEST(HandsToDesktop, WebAndMailAddressesOnly) {
  struct Case {
    const char* uri;
    bool expected;
  };
  const Case cases[] = {
      {"https://www.canva.com/design/x/view", true},
      {"http://example.org/", true},
      {"HtTpS://example.org/", true},
      {"mailto:soporte@example.org", true},
      {"MAILTO:soporte@example.org", true},
      {"file:///etc/passwd", false},
      {"FILE:///home/ana/.bashrc", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"smb://servidor/compartido", false},
      {"ftp://example.org/", false},
      {"vscode://file/etc/passwd", false},
      {"ms-settings:", false},
      {"orbia://app/index.html", false},
      {" https://example.org/", false},  // the scheme must open the address
      {"https-evil:x", false},
      {"mailtox:x", false},
      {"http", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hands_to_desktop(c.uri), c.expected) << c.uri;
}

TEST(OpensOutside, OnlyClickedWebAndMailAddresses) {
  struct Case {
    const char* uri;
    bool gesture;
    bool expected;
  };
  const Case cases[] = {
      {"https://www.canva.com/design/x/view", true, true},
      {"HTTP://example.org/", true, true},
      {"mailto:soporte@example.org", true, true},
      {"https://www.canva.com/design/x/view", false, false},  // a script on its own
      {"file:///etc/passwd", true, false},
      {"javascript:alert(1)", true, false},
      {"orbia://app/index.html", true, false},
      {"about:blank", true, false},
      {"httpsx://example.org/", true, false},
      {"https", true, false},
      {"", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(opens_outside(c.uri, c.gesture), c.expected) << c.uri;
}

TEST(DownloadPath, PlainNamesInTheFolder) {
  auto none = [](const std::string&) { return false; };
  struct Case {
    const char* suggested;
    const char* expected;
  };
  const Case cases[] = {
      {"promo.webp", "/home/ana/Descargas/promo.webp"},
      {"../../.bashrc", "/home/ana/Descargas/bashrc"},
      {"/etc/passwd", "/home/ana/Descargas/passwd"},
      {"..\\..\\x.exe", "/home/ana/Descargas/x.exe"},
      {"a\nb\t.png", "/home/ana/Descargas/ab.png"},
      {"...", "/home/ana/Descargas/descarga"},
      {"", "/home/ana/Descargas/descarga"},
      {"informe. ", "/home/ana/Descargas/informe"},
      {"Promoción de temporada.jpg", "/home/ana/Descargas/Promoción de temporada.jpg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(download_path("/home/ana/Descargas", c.suggested, none), c.expected) << c.suggested;
  EXPECT_EQ(download_path("/home/ana/Descargas/", "a.png", none), "/home/ana/Descargas/a.png");
}

TEST(DownloadPath, NeverOverwrites) {
  std::set<std::string> existing{"/d/promo.webp", "/d/promo (2).webp", "/d/notas"};
  auto taken = [&](const std::string& p) { return existing.count(p) > 0; };
  EXPECT_EQ(download_path("/d", "promo.webp", taken), "/d/promo (3).webp");
  EXPECT_EQ(download_path("/d", "notas", taken), "/d/notas (2)");
  EXPECT_EQ(download_path("/d", "otra.webp", taken), "/d/otra.webp");
}

TEST(RendererRestarts, BacksOffWhileItKeepsDyingAndResetsOnceStable) {
  using namespace std::chrono_literals;
  RendererRestarts restarts;
  RendererRestarts::Clock::time_point t{};
  EXPECT_EQ(restarts.after_death(t), 500ms);
  EXPECT_EQ(restarts.after_death(t += 2s), 1000ms);
  EXPECT_EQ(restarts.after_death(t += 2s), 2000ms);
  for (int i = 0; i < 10; ++i) restarts.after_death(t += 1s);
  EXPECT_EQ(restarts.after_death(t += 1s), RendererRestarts::kLongestDelay);
  EXPECT_EQ(restarts.after_death(t += RendererRestarts::kStableAfter), 500ms);
}

}  // namespace
}  // namespace orbia::host
