// Where the silent uninstall looks for the per-user installer's
// `uninstall.exe`, in order: beside the running executable, then
// %LOCALAPPDATA%\Programs\ORBIA Rivevurerer, then %LOCALAPPDATA%\ORBIA Rivevurerer.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace orbia::win32 {

inline constexpr const wchar_t* kUninstallerFile = L"uninstall.exe";
inline constexpr const wchar_t* kInstallFolder = L"ORBIA Rivevurerer";
inline constexpr const wchar_t* kUninstallerSilentSwitch = L"/S";

// `executable` and `local_app_data` are nothing when unknown (an unset or
// undecodable LOCALAPPDATA).
std::vector<std::filesystem::path> uninstaller_candidates(
    const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& local_app_data);

// The first candidate whose metadata can be read.
std::optional<std::filesystem::path> find_uninstaller(
    const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& local_app_data);

// This process's own executable and LOCALAPPDATA.
std::optional<std::filesystem::path> running_executable();
std::optional<std::filesystem::path> local_app_data();

}  // namespace orbia::win32
