#include "run_key.h"

#include <windows.h>

namespace orbia::win32 {

std::wstring run_command(const std::wstring& executable, std::span<const std::wstring> arguments) {
  std::wstring out = executable + L" ";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += L' ';
    out += arguments[i];
  }
  return out;
}

bool enable_autostart(const std::wstring& name, const std::wstring& executable,
                      std::span<const std::wstring> arguments) {
  HKEY run = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &run, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const std::wstring data = run_command(executable, arguments);
  const bool written =
      RegSetValueExW(run, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(run);
  HKEY approved = nullptr;
  // The marker key is only opened, never created: when the shell has none,
  // there is nothing to mark.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kStartupApprovedKey, 0, KEY_SET_VALUE, &approved) == ERROR_SUCCESS) {
    RegSetValueExW(approved, name.c_str(), 0, REG_BINARY, kStartupApprovedEnabled.data(),
                   static_cast<DWORD>(kStartupApprovedEnabled.size()));
    RegCloseKey(approved);
  }
  return written;
}

bool disable_autostart(const std::wstring& name) {
  HKEY approved = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kStartupApprovedKey, 0, KEY_SET_VALUE, &approved) == ERROR_SUCCESS) {
    RegDeleteValueW(approved, name.c_str());
    RegCloseKey(approved);
  }
  HKEY run = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &run) != ERROR_SUCCESS) return true;
  const LSTATUS status = RegDeleteValueW(run, name.c_str());
  RegCloseKey(run);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool is_autostart_enabled(const std::wstring& name) {
  return RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

}  // namespace orbia::win32
