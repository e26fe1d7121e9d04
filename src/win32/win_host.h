// The running Windows host: the main window and its web view, the host
// contract (commands, bridge operations, host events) and this platform's
// side of it. One instance lives for the whole
// process; the window and web view are touched on the main thread only, the
// atomics and hooks from any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host_contract.h"

namespace orbia::win32 {

class WebView;      // webview_host.h
class WinPlatform;  // win_platform.h

struct WinHost {
  std::atomic<HWND> window{nullptr};  // null until created and once destroyed
  WebView* webview = nullptr;         // main thread

  // Set before the window is made (start_host_contract, win_platform.h); the
  // contract uses the platform, so it goes first.
  std::unique_ptr<WinPlatform> platform;
  std::unique_ptr<host::HostContract> contract;

  // The command-line arguments after the program path, as received; passed
  // on unchanged by a relaunch and to an update installer.
  std::vector<std::wstring> args;

  // Run once after the main window exists (start at log-on and the like).
  std::vector<std::function<void()>> on_started;
};

// The main thread's queue: a message-only window created by
// start_main_queue() on that thread. run_on_main runs `fn` at once when
// called there, otherwise posts it without waiting.
void start_main_queue();
void run_on_main(std::function<void()> fn);
// Always through the queue, also from the main thread: for work that must not
// run inside the caller (a WebView2 callback, for one).
void post_to_main(std::function<void()> fn);
// The system thread pool, for commands that must not hold up the main thread.
void run_on_worker(std::function<void()> fn);

// The window's scale factor (1.0 = 96 dpi); 1.0 when it cannot be read.
double window_scale(HWND window);

}  // namespace orbia::win32
