// The GTK host's side of the host contract (core/host_platform.h): the main
// window through GTK and X11, the dock through the docking module's X11
// desktop, the process through the restart and uninstall module, the web
// view through WebKitGTK, the shell through GIO.
#pragma once

#include <memory>

#include "dock/dock.h"
#include "host_app.h"
#include "host_platform.h"

namespace orbia::host {

class GtkPlatform final : public HostWindow,
                          public HostDock,
                          public HostProcess,
                          public HostWebView,
                          public HostShell {
 public:
  // Opens the dock's own X connection: after GTK is initialised.
  explicit GtkPlatform(HostApp& app);

  HostPlatform seams() { return {*this, *this, *this, *this, *this}; }

  // Window and shell: window_operations.cpp.
  bool window_exists() const override;
  NativeWindow native_window() const override;
  double window_scale() const override;
  void start_dragging() override;
  void set_always_on_top(bool on_top) override;
  void unminimize() override;
  void show() override;
  void focus() override;
  void activate() override;
  void centre_on_monitor() override;
  void destroy_window() override;
  NativeWindow focused_window() const override;
  void raise_for_alert() override;
  void end_alert() override;
  void give_focus_to(NativeWindow window) override;
  void undocked() override {}
  void open_address(const std::string& url, Completion done) override;

  // Dock and process: gtk_platform.cpp.
  void dock_window(NativeWindow window, std::string_view edge, double scale) override;
  void release_dock() override;
  void reapply_dock() override;
  bool is_docked() const override;
  void run_on_main(std::function<void()> fn) override;
  void run_on_worker(std::function<void()> fn) override;
  [[noreturn]] void exit_process(int code) override;
  [[noreturn]] void relaunch() override;
  void silent_uninstall(std::function<void()> release_dock) override;
  AfterUpdate install_update(std::span<const std::uint8_t> package, const std::string& version) override;

  // Web view: snapshot_operation.cpp (capture), page_bridge.cpp (events).
  bool has_view() const override { return app_.view != nullptr; }
  void capture(std::function<void(Snapshot)> taken, std::function<void(std::string)> failed) override;
  void emit_event(std::string_view event) override;

 private:
  HostApp& app_;
  // One dock for the whole process, on its own X connection so the worker
  // pool, the watchdog and the uninstall thread never wait for GTK.
  std::unique_ptr<dock::Dock> dock_;
};

}  // namespace orbia::host
