#include "uninstall.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "process_start.h"
#include "spawn.h"

namespace orbia::lifecycle {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

bool usable_base(const std::optional<std::string>& dir) {
  return dir && !dir->empty() && fs::path(*dir).is_absolute();
}

}  // namespace

UninstallSearch current_uninstall_search() { return {executable_path(), env("HOME"), env("XDG_DATA_HOME")}; }

std::vector<fs::path> uninstaller_candidates(const UninstallSearch& search) {
  std::vector<fs::path> out;
  if (search.executable && search.executable->has_parent_path()) {
    out.push_back(search.executable->parent_path() / kUninstallerName);
  }
  if (usable_base(search.home)) {
    const fs::path home(*search.home);
    out.push_back(home / ".local" / "lib" / kInstallFolderName / kUninstallerName);
    const fs::path data =
        usable_base(search.xdg_data_home) ? fs::path(*search.xdg_data_home) : home / ".local" / "share";
    out.push_back(data / kInstallFolderName / kUninstallerName);
  } else if (usable_base(search.xdg_data_home)) {
    out.push_back(fs::path(*search.xdg_data_home) / kInstallFolderName / kUninstallerName);
  }
  return out;
}

std::optional<fs::path> find_uninstaller(const UninstallSearch& search) {
  for (const auto& candidate : uninstaller_candidates(search)) {
    std::error_code ec;
    (void)fs::status(candidate, ec);  // exists when its metadata can be read
    if (!ec) return candidate;
  }
  return std::nullopt;
}

void start_silent_uninstall(UninstallHooks hooks, UninstallSearch search) {
  std::thread([hooks = std::move(hooks), search = std::move(search)] {
    if (const auto uninstaller = find_uninstaller(search)) {
      const std::string silent = kSilentSwitch;
      spawn_detached(*uninstaller, std::span(&silent, 1));  // a failure is not reported
    }
    if (hooks.release_dock) hooks.release_dock();
    std::this_thread::sleep_for(kUninstallGrace);
    if (hooks.exit_process) {
      hooks.exit_process();
    } else {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }).detach();
}

}  // namespace orbia::lifecycle
