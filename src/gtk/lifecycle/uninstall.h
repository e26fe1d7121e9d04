// The silent uninstall: find the uninstaller the per-user installation put in
// place, start it with the silent switch, release the dock and end.
//
// Linux layout (per user, no root; see README.md here): the uninstaller is
// the executable file `uninstall`, looked for
//   1. beside the running executable,
//   2. in the per-user programs folder:  $HOME/.local/lib/orbia-rivevurerer/
//   3. in the per-user data folder:      ${XDG_DATA_HOME:-$HOME/.local/share}/orbia-rivevurerer/
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orbia::lifecycle {

inline constexpr const char* kInstallFolderName = "orbia-rivevurerer";
inline constexpr const char* kUninstallerName = "uninstall";
inline constexpr const char* kSilentSwitch = "/S";
inline constexpr std::chrono::milliseconds kUninstallGrace{600};

struct UninstallSearch {
  std::optional<std::filesystem::path> executable;
  std::optional<std::string> home;           // $HOME
  std::optional<std::string> xdg_data_home;  // $XDG_DATA_HOME
};

// The search from this process's own executable and environment.
UninstallSearch current_uninstall_search();

// The places looked at, in order. The per-user folders need an absolute
// $HOME; a relative or empty $XDG_DATA_HOME counts as unset, as the XDG
// base directory rules say.
std::vector<std::filesystem::path> uninstaller_candidates(const UninstallSearch& search);

// The first candidate that exists.
std::optional<std::filesystem::path> find_uninstaller(const UninstallSearch& search);

struct UninstallHooks {
  std::function<void()> release_dock;
  std::function<void()> exit_process;  // ends the process with code 0
};

// The `silent_uninstall` command: returns at once; a detached thread starts
// the uninstaller (if any) with "/S", releases the dock, waits 600 ms and
// ends the process.
void start_silent_uninstall(UninstallHooks hooks, UninstallSearch search = current_uninstall_search());

}  // namespace orbia::lifecycle
