// The Windows host's side of the host contract (core/host_platform.h): the
// main window through Win32, the dock through the shell's application
// desktop toolbars, the process through CreateProcess and the per-user
// installer, the web view through WebView2, the shell through ShellExecute.
#pragma once

#include <memory>

#include "appbar_desktop.h"
#include "dock/dock_controller.h"
#include "host_platform.h"
#include "win_host.h"

namespace orbia::win32 {

class WinPlatform final : public host::HostWindow,
                          public host::HostDock,
                          public host::HostProcess,
                          public host::HostWebView,
                          public host::HostShell {
 public:
  explicit WinPlatform(WinHost& app);

  host::HostPlatform seams() { return {*this, *this, *this, *this, *this}; }

  // Window and shell: window_operations.cpp.
  bool window_exists() const override { return app_.window.load() != nullptr; }
  host::NativeWindow native_window() const override;
  double window_scale() const override;
  void start_dragging() override;
  void set_always_on_top(bool on_top) override;
  void unminimize() override;
  void show() override;
  void focus() override;
  void activate() override;
  void centre_on_monitor() override;
  void destroy_window() override;
  host::NativeWindow focused_window() const override;
  void raise_for_alert() override;
  void end_alert() override;
  void give_focus_to(host::NativeWindow window) override;
  void undocked() override;
  void open_address(const std::string& url, host::Completion done) override;

  // Dock and process: win_platform.cpp.
  void dock_window(host::NativeWindow window, std::string_view edge, double scale) override;
  void release_dock() override;
  void reapply_dock() override;
  bool is_docked() const override;
  // What only this platform's dock follows: a new scale of the window (worker
  // pool) and a restarted shell that forgot every toolbar (worker pool).
  void rescale_dock(double scale);
  void register_dock_again();
  void run_on_main(std::function<void()> fn) override;
  void run_on_worker(std::function<void()> fn) override;
  [[noreturn]] void exit_process(int code) override;
  [[noreturn]] void relaunch() override;
  void silent_uninstall(std::function<void()> release_dock) override;
  host::AfterUpdate install_update(std::span<const std::uint8_t> package,
                                   const std::string& version) override;

  // Web view: webview_snapshot.cpp (capture), win_platform.cpp (events).
  bool has_view() const override;
  void capture(std::function<void(host::Snapshot)> taken, std::function<void(std::string)> failed) override;
  void emit_event(std::string_view event) override;

 private:
  WinHost& app_;
  // One dock for the whole process: the worker pool, the main thread, the
  // watchdog and the uninstall thread share it.
  AppBarDesktop desktop_;
  dock::DockController dock_{desktop_, desktop_};
};

// This platform and the contract for `app`, then the services beside them
// (start at log-on, the session-lock watch): what the program does before it
// makes its window.
void start_host_contract(WinHost& app, std::string token);

}  // namespace orbia::win32
