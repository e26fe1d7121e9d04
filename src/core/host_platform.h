// What the host contract (host_contract.h) asks of a platform: the main
// window, the dock, the process, the web view and the desktop shell. The
// contract decides names, argument checks, results and ordering; each host
// (src/gtk/, src/win32/) implements these seams the way src/dock/'s
// desktop_toolbar.h is implemented per platform, and the contract's tests run
// against a recording fake.
//
// Unless a method says otherwise it is called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "completion.h"

namespace orbia::host {

// The platform's own window identity (an X window, an HWND); 0 for none.
using NativeWindow = std::uintptr_t;

class HostWindow {
 public:
  virtual ~HostWindow() = default;
  // Whether the main window still exists (false once destroyed). Any thread.
  virtual bool window_exists() const = 0;
  // The main window's native id, 0 while it has none. Any thread.
  virtual NativeWindow native_window() const = 0;
  // Its scale factor (1.0 at 96 dpi). Any thread.
  virtual double window_scale() const = 0;

  // A move following the pointer, while a mouse button is held down.
  virtual void start_dragging() = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  // Unminimize, show, focus and set on top.
  virtual void activate() = 0;
  virtual void centre_on_monitor() = 0;
  // Destroys the window outright (no close request), never inside the call:
  // the caller answers the page first.
  virtual void destroy_window() = 0;

  // An alert over a fullscreen program: the window that has the focus now
  // (0 when unknown), the window brought to the very front with the focus
  // (or a flag where the system refuses it), the flag taken down, and the
  // focus handed to another window.
  virtual NativeWindow focused_window() const = 0;
  virtual void raise_for_alert() = 0;
  virtual void end_alert() = 0;
  virtual void give_focus_to(NativeWindow window) = 0;

  // The page released the dock in place: the floating window's frame back.
  virtual void undocked() = 0;
};

// The one dock of the process. Any thread.
class HostDock {
 public:
  virtual ~HostDock() = default;
  // "right" and "left" dock to that edge; any other text releases the dock
  // and places the window floating.
  virtual void dock_window(NativeWindow window, std::string_view edge, double scale) = 0;
  virtual void release_dock() = 0;
  virtual void reapply_dock() = 0;
  virtual bool is_docked() const = 0;
};

// What installing a verified update leaves to do.
enum class AfterUpdate {
  Relaunch,  // the new program is in place: start it
  Exit,      // an installer runs that restarts the program once this one ends
};

class HostProcess {
 public:
  virtual ~HostProcess() = default;
  // At once when called on the main thread, otherwise queued without waiting.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // On the worker pool, for work that must not hold up the main thread.
  virtual void run_on_worker(std::function<void()> fn) = 0;
  // Ends the process with `code`.
  [[noreturn]] virtual void exit_process(int code) = 0;
  // Starts a new copy of the program with its arguments, then ends.
  [[noreturn]] virtual void relaunch() = 0;
  // Returns at once; elsewhere: start the per-user uninstaller silently when
  // there is one, `release_dock`, and end the process a moment later.
  virtual void silent_uninstall(std::function<void()> release_dock) = 0;
  // Puts a verified update package to work (worker pool). Throws with the
  // page's text when it cannot.
  virtual AfterUpdate install_update(std::span<const std::uint8_t> package, const std::string& version) = 0;
};

// A picture of the web view, as the platform encoded it under the size limit.
struct Snapshot {
  std::string data_url;
  std::optional<int> width;  // pixels, where the platform knows them
  std::optional<int> height;
};

class HostWebView {
 public:
  virtual ~HostWebView() = default;
  virtual bool has_view() const = 0;
  // Captures the view's visible area: `taken` or `failed` (with the reason),
  // once, now or later.
  virtual void capture(std::function<void(Snapshot)> taken, std::function<void(std::string)> failed) = 0;
  // Raises a host event in the app's top-level document; nothing when the
  // view does not show the app.
  virtual void emit_event(std::string_view event) = 0;
};

class HostShell {
 public:
  virtual ~HostShell() = default;
  // Hands an address already checked as web or mail to the desktop's
  // default handler; settles `done` with the outcome.
  virtual void open_address(const std::string& url, Completion done) = 0;
};

// The platform as the contract sees it; one object may well be all five.
struct HostPlatform {
  HostWindow& window;
  HostDock& dock;
  HostProcess& process;
  HostWebView& view;
  HostShell& shell;
};

}  // namespace orbia::host
