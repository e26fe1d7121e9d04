// Start at log-on on Windows: a string value named after the product under the
// per-user Run key, holding the executable's path, a space and the launcher
// arguments (none, so the data ends with the space), plus the shell's
// "enabled" marker under StartupApproved\Run when that key can be opened.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace orbia::win32 {

inline constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kStartupApprovedKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// 12 bytes: 2 then zeros, the shell's marker for an enabled start-up entry.
inline constexpr std::array<std::uint8_t, 12> kStartupApprovedEnabled{2};

// The Run value's data.
std::wstring run_command(const std::wstring& executable, std::span<const std::wstring> arguments);

// Writes the Run value and, when its key opens, the approval marker. Answers
// whether the Run value was written; the host ignores the answer.
bool enable_autostart(const std::wstring& name, const std::wstring& executable,
                      std::span<const std::wstring> arguments = {});
// Deletes both values; answers whether the Run value is gone.
bool disable_autostart(const std::wstring& name);
bool is_autostart_enabled(const std::wstring& name);

}  // namespace orbia::win32
