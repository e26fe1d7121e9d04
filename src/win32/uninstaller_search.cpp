#include "uninstaller_search.h"

#include <windows.h>

#include <string>

namespace orbia::win32 {

namespace fs = std::filesystem;

std::vector<fs::path> uninstaller_candidates(const std::optional<fs::path>& executable,
                                             const std::optional<fs::path>& local_app_data) {
  std::vector<fs::path> out;
  if (executable && executable->has_parent_path()) {
    out.push_back(executable->parent_path() / kUninstallerFile);
  }
  if (local_app_data) {
    out.push_back(*local_app_data / L"Programs" / kInstallFolder / kUninstallerFile);
    out.push_back(*local_app_data / kInstallFolder / kUninstallerFile);
  }
  return out;
}

std::optional<fs::path> find_uninstaller(const std::optional<fs::path>& executable,
                                         const std::optional<fs::path>& local_app_data) {
  for (const auto& candidate : uninstaller_candidates(executable, local_app_data)) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<fs::path> local_app_data() {
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  value.resize(got);
  if (value.empty()) return std::nullopt;
  return fs::path(value);
}

}  // namespace orbia::win32
