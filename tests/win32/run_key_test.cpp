// Start at log-on against Wine's real per-user registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "run_key.h"

namespace orbia::win32 {
namespace {

const std::wstring kName = L"ORBIA Rivevurerer (test)";

std::optional<std::wstring> run_value() {
  wchar_t data[1024];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kName.c_str(), RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

std::optional<std::vector<std::uint8_t>> approval_value() {
  std::vector<std::uint8_t> data(64);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kName.c_str(), RRF_RT_ANY, &type, data.data(),
                   &size) != ERROR_SUCCESS ||
      type != REG_BINARY) {
    return std::nullopt;
  }
  data.resize(size);
  return data;
}

// The shell keeps this key once any start-up entry was switched in its
// settings; a fresh profile (Wine's too) has none.
bool create_approval_key() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kStartupApprovedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

class RunKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disable_autostart(kName);
    RegDeleteKeyW(HKEY_CURRENT_USER, kStartupApprovedKey);
  }
  void TearDown() override { disable_autostart(kName); }
};

TEST_F(RunKeyTest, RunValueIsThePathAndOneSpace) {
  const std::wstring exe =
      L"C:\\Users\\ana\\AppData\\Local\\Programs\\ORBIA Rivevurerer\\orbia-rivevurerer.exe";
  ASSERT_TRUE(enable_autostart(kName, exe));
  EXPECT_EQ(run_value(), exe + L" ");
  EXPECT_TRUE(is_autostart_enabled(kName));
  // Written again at every start: the value follows a moved program.
  ASSERT_TRUE(enable_autostart(kName, L"D:\\otro\\orbia.exe"));
  EXPECT_EQ(run_value(), L"D:\\otro\\orbia.exe ");
}

TEST_F(RunKeyTest, ApprovalMarkerOnlyWhereTheShellKeepsThatKey) {
  ASSERT_TRUE(enable_autostart(kName, L"C:\\orbia.exe"));
  EXPECT_EQ(approval_value(), std::nullopt) << "the key is not created";
  ASSERT_TRUE(create_approval_key());
  ASSERT_TRUE(enable_autostart(kName, L"C:\\orbia.exe"));
  EXPECT_EQ(approval_value(), (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RunKeyTest, DisableRemovesBothValues) {
  ASSERT_TRUE(create_approval_key());
  ASSERT_TRUE(enable_autostart(kName, L"C:\\orbia.exe"));
  EXPECT_TRUE(disable_autostart(kName));
  EXPECT_FALSE(is_autostart_enabled(kName));
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_EQ(approval_value(), std::nullopt);
  EXPECT_TRUE(disable_autostart(kName)) << "disabling twice is not an error";
}

}  // namespace
}  // namespace orbia::win32
