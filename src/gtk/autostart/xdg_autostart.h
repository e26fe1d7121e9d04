// Start at log-on on Linux desktops: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart) whose command
// is the running executable's path and the launcher arguments (none).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orbia::autostart {

inline constexpr std::string_view kEntryFileName = "com.talvex.orbia.desktop";

struct Environment {
  std::optional<std::string> home;             // $HOME
  std::optional<std::string> xdg_config_home;  // $XDG_CONFIG_HOME
};
Environment current_environment();

// The entry's path; nothing without an absolute $XDG_CONFIG_HOME or $HOME.
std::optional<std::filesystem::path> entry_path(const Environment& env);

// One argument of an Exec key, quoted and escaped so a desktop session runs
// exactly this argument (spaces, quotes, dollars, backslashes and percent
// signs included).
std::string exec_argument(std::string_view argument);

// The whole entry file.
std::string entry_text(std::string_view name, const std::filesystem::path& executable,
                       std::span<const std::string> arguments);

// Writes the entry (atomically, creating the folder). Answers whether it
// did; the host ignores the answer.
bool enable(std::string_view name, const std::filesystem::path& executable,
            std::span<const std::string> arguments, const Environment& env = current_environment());
bool disable(const Environment& env = current_environment());
bool is_enabled(const Environment& env = current_environment());

}  // namespace orbia::autostart
