// The update installer's parameters as Windows hands them to the installer:
// joined by the updater, split again by CommandLineToArgvW.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "update/installer_command.h"

namespace orbia::update {
namespace {

std::wstring widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Splits as the started program's C runtime does; the first token stands for
// the program path, which ShellExecuteW puts before the parameters.
std::vector<std::wstring> split_after_program(const std::string& parameters) {
  int count = 0;
  const std::wstring line = L"setup.exe " + widen(parameters);
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  for (int i = 1; i < count; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

TEST(InstallerCommandLine, ProgramArgumentsSurviveTheShellUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--minimized"},
      {"C:\\Program Files\\ORBIA\\"},
      {"say \"hola\"", ""},
      {"back\\\\slash\\", "tab\there", "ñandú"},
  };
  for (const auto& program_args : cases) {
    const auto arguments = nsis_installer_arguments(program_args);
    std::vector<std::wstring> expected;
    for (const auto& a : arguments) expected.push_back(widen(a));
    EXPECT_EQ(split_after_program(join_windows_arguments(arguments)), expected)
        << join_windows_arguments(arguments);
  }
}

TEST(InstallerCommandLine, PassiveSwitchesComeFirstThenUpdateThenArgs) {
  const std::vector<std::string> program_args{"-x", "dos palabras"};
  EXPECT_EQ(split_after_program(join_windows_arguments(nsis_installer_arguments(program_args))),
            (std::vector<std::wstring>{L"/P", L"/R", L"/NS", L"/UPDATE", L"/ARGS", L"-x", L"dos palabras"}));
}

}  // namespace
}  // namespace orbia::update
