// The silent uninstall's search order, on Wine's real file system.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "uninstaller_search.h"

namespace orbia::win32 {
namespace {

namespace fs = std::filesystem;

class UninstallerSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / (L"orbia-uninstall-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                         std::to_wstring(GetTickCount64()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path touch(const fs::path& relative) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "MZ";
    return p;
  }

  fs::path root_;
};

TEST_F(UninstallerSearchTest, CandidatesInOrder) {
  const fs::path exe = L"C:\\apps\\orbia\\orbia-rivevurerer.exe";
  const fs::path local = L"C:\\Users\\ana\\AppData\\Local";
  EXPECT_EQ(
      uninstaller_candidates(exe, local),
      (std::vector<fs::path>{L"C:\\apps\\orbia\\uninstall.exe",
                             L"C:\\Users\\ana\\AppData\\Local\\Programs\\ORBIA Rivevurerer\\uninstall.exe",
                             L"C:\\Users\\ana\\AppData\\Local\\ORBIA Rivevurerer\\uninstall.exe"}));
  EXPECT_EQ(uninstaller_candidates(exe, std::nullopt),
            (std::vector<fs::path>{L"C:\\apps\\orbia\\uninstall.exe"}));
  EXPECT_EQ(uninstaller_candidates(std::nullopt, local).size(), 2u);
}

TEST_F(UninstallerSearchTest, FirstExistingUninstallerWins) {
  const fs::path exe = root_ / L"run" / L"orbia-rivevurerer.exe";
  const fs::path local = root_ / L"Local";
  struct Layout {
    const wchar_t* name;
    std::vector<const wchar_t*> files;
    const wchar_t* expected;  // relative to root_, or null for none
  } cases[] = {
      {L"beside the program, whatever else exists",
       {L"run\\uninstall.exe", L"Local\\Programs\\ORBIA Rivevurerer\\uninstall.exe",
        L"Local\\ORBIA Rivevurerer\\uninstall.exe"},
       L"run\\uninstall.exe"},
      {L"per-user programs folder",
       {L"Local\\Programs\\ORBIA Rivevurerer\\uninstall.exe", L"Local\\ORBIA Rivevurerer\\uninstall.exe"},
       L"Local\\Programs\\ORBIA Rivevurerer\\uninstall.exe"},
      {L"local app data folder",
       {L"Local\\ORBIA Rivevurerer\\uninstall.exe"},
       L"Local\\ORBIA Rivevurerer\\uninstall.exe"},
      {L"none", {L"run\\orbia-rivevurerer.exe", L"Local\\Programs\\uninstall.exe"}, nullptr},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto* f : c.files) touch(f);
    const auto found = find_uninstaller(exe, local);
    if (c.expected) {
      EXPECT_EQ(found, root_ / c.expected) << fs::path(c.name).string();
    } else {
      EXPECT_EQ(found, std::nullopt) << fs::path(c.name).string();
    }
  }
}

TEST_F(UninstallerSearchTest, ReadsTheProcessOwnPathAndLocalAppData) {
  const auto exe = running_executable();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), L"orbia_win32_tests.exe");
  const auto saved = local_app_data();
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\datos");
  EXPECT_EQ(local_app_data(), fs::path(L"C:\\datos"));
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  EXPECT_EQ(local_app_data(), std::nullopt);
  if (saved) SetEnvironmentVariableW(L"LOCALAPPDATA", saved->c_str());
}

}  // namespace
}  // namespace orbia::win32
