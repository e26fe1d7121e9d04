// The XDG autostart entry: where it goes, and that a desktop session's own
// parser (GLib's) reads back exactly the executable path, whatever it holds.
#include <glib.h>
#include <gtest/gtest.h>

#include "autostart/xdg_autostart.h"
#include "update_test_support.h"

namespace orbia::autostart {
namespace {

using orbia::test::read_file;
using orbia::test::TempFolder;
namespace fs = std::filesystem;

TEST(Autostart, EntryPathFollowsTheXdgRules) {
  struct Case {
    Environment env;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"/home/ana", std::nullopt}, "/home/ana/.config/autostart/com.talvex.orbia.desktop"},
      {{"/home/ana", "/cfg"}, "/cfg/autostart/com.talvex.orbia.desktop"},
      {{"/home/ana", "relative"}, "/home/ana/.config/autostart/com.talvex.orbia.desktop"},
      {{"/home/ana", ""}, "/home/ana/.config/autostart/com.talvex.orbia.desktop"},
      {{std::nullopt, "/cfg"}, "/cfg/autostart/com.talvex.orbia.desktop"},
      {{std::nullopt, std::nullopt}, std::nullopt},
      {{"", std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = entry_path(c.env);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.expected)
        << c.env.home.value_or("(unset)") << " / " << c.env.xdg_config_home.value_or("(unset)");
  }
}

// Reads the entry the way GLib's launcher does (its desktop-entry reader,
// field-code expansion, then its shell-style splitting) and answers the argv.
// GDesktopAppInfo itself would refuse an entry whose program does not exist.
std::vector<std::string> launched_argv(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  gchar* value = nullptr;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  }
  g_key_file_free(file);
  if (!value) return {"(not an entry)"};
  std::string exec = value;
  g_free(value);
  // Field codes are expanded when launching: %% stands for one %.
  for (auto pos = exec.find("%%"); pos != std::string::npos; pos = exec.find("%%", pos + 1)) {
    exec.erase(pos, 1);
  }
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return {"(unparsable)"};
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

TEST(Autostart, TheSessionRunsExactlyTheExecutable) {
  const char* paths[] = {
      "/home/ana/.local/lib/orbia-rivevurerer/orbia-rivevurerer",
      "/home/ana/Mis programas/orbia rivevurerer",
      "/opt/\"quoted\"/orbia",
      "/opt/$HOME/`id`/orbia",
      "/opt/back\\slash/orbia",
      "/opt/100%/orbia",
      "/opt/it's/orbia;rm -rf ~",
      "/opt/ñandú/órbia",
  };
  for (const char* path : paths) {
    TempFolder config;
    const Environment env{std::nullopt, config.path().string()};
    ASSERT_TRUE(enable("ORBIA Rivevurerer", path, {}, env)) << path;
    EXPECT_EQ(launched_argv(*entry_path(env)), std::vector<std::string>{path}) << path;
  }
}

TEST(Autostart, WrittenAtEveryStartReplacingTheOldEntry) {
  TempFolder home;
  const Environment env{home.path().string(), std::nullopt};
  EXPECT_FALSE(is_enabled(env));
  ASSERT_TRUE(enable("ORBIA Rivevurerer", "/old/place/orbia-rivevurerer", {}, env));
  ASSERT_TRUE(enable("ORBIA Rivevurerer", "/new/place/orbia-rivevurerer", {}, env));
  const fs::path entry = home / ".config/autostart/com.talvex.orbia.desktop";
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=ORBIA Rivevurerer\n"
            "Exec=/new/place/orbia-rivevurerer\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(is_enabled(env));
  // Only the entry is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(disable(env));
  EXPECT_FALSE(is_enabled(env));
  EXPECT_FALSE(disable(env));
}

TEST(Autostart, AnEntryTheUserTurnedOffCountsAsDisabled) {
  TempFolder home;
  const Environment env{home.path().string(), std::nullopt};
  ASSERT_TRUE(enable("ORBIA Rivevurerer", "/x/orbia", {}, env));
  orbia::test::write_file(*entry_path(env), read_file(*entry_path(env)) + "Hidden=true\n");
  EXPECT_FALSE(is_enabled(env));
}

TEST(Autostart, FailuresAreAnsweredNotThrown) {
  TempFolder home;
  orbia::test::write_file(home / ".config", "a file where the folder should be");
  const Environment blocked{home.path().string(), std::nullopt};
  EXPECT_FALSE(enable("ORBIA Rivevurerer", "/x/orbia", {}, blocked));
  EXPECT_FALSE(enable("ORBIA Rivevurerer", "/x/orbia", {}, {std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace orbia::autostart
