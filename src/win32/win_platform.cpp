#include "win_platform.h"

#include <chrono>
#include <thread>

#include "host_log.h"
#include "host_services.h"
#include "process_control.h"
#include "uninstaller_search.h"
#include "update/update_config.h"
#include "update_install.h"
#include "webview_host.h"

namespace orbia::win32 {

WinPlatform::WinPlatform(WinHost& app) : app_(app) {}

void WinPlatform::dock_window(host::NativeWindow window, std::string_view edge, double scale) {
  dock_.dock_window(window, edge, scale);
}

void WinPlatform::release_dock() { dock_.release(); }

void WinPlatform::reapply_dock() { dock_.reapply(); }

bool WinPlatform::is_docked() const { return dock_.is_docked(); }

void WinPlatform::rescale_dock(double scale) { dock_.rescale(scale); }

void WinPlatform::register_dock_again() { dock_.register_again(); }

void WinPlatform::run_on_main(std::function<void()> fn) { win32::run_on_main(std::move(fn)); }

void WinPlatform::run_on_worker(std::function<void()> fn) { win32::run_on_worker(std::move(fn)); }

void WinPlatform::exit_process(int code) { win32::exit_process(code); }

void WinPlatform::relaunch() { relaunch_process(app_); }

void WinPlatform::silent_uninstall(std::function<void()> release_dock) {
  std::thread([release_dock = std::move(release_dock)] {
    if (const auto uninstaller = find_uninstaller(running_executable(), local_app_data())) {
      const std::wstring silent[] = {kUninstallerSilentSwitch};
      if (!start_process(*uninstaller, silent)) log_line("the uninstaller could not be started");
    } else {
      log_line("silent uninstall: no uninstall.exe found");
    }
    release_dock();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    win32::exit_process(0);
  }).detach();
}

host::AfterUpdate WinPlatform::install_update(std::span<const std::uint8_t> package,
                                              const std::string& version) {
  start_update(package, app_.args);
  // The installer runs: it waits for this program to end, replaces it and
  // starts it again with the same arguments.
  log_line("update " + version + ": installer started; ending");
  return host::AfterUpdate::Exit;
}

bool WinPlatform::has_view() const { return app_.webview && app_.webview->core(); }

void WinPlatform::emit_event(std::string_view event) {
  if (app_.webview) app_.webview->raise_event(event);
}

void start_host_contract(WinHost& app, std::string token) {
  app.platform = std::make_unique<WinPlatform>(app);
  app.contract = std::make_unique<host::HostContract>(std::move(token), app.platform->seams(),
                                                      update::packaged_settings);
  install_host_services(app);
}

}  // namespace orbia::win32
