// The running host: the one main window with its web view, the host contract
// (commands, bridge operations, host events) and the background services. One instance lives for the
// whole process; GTK objects in it are touched on the main thread only, the
// atomics and hooks from any thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "activation.h"
#include "host_contract.h"
#include "renderer_choice.h"

namespace orbia::host {

class GtkPlatform;  // gtk_platform.h

// Additions of a separately built variant of the host (the start-up
// benchmark); the shipped program passes none.
struct HostExtras {
  std::function<void(WebKitUserContentManager*)> configure_content;
};

struct HostApp {
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;

  // Both live until the process ends; set before the window is made.
  GtkPlatform* platform = nullptr;
  HostContract* contract = nullptr;
  std::unique_ptr<ActivationListener> activation;

  // The command-line arguments after the program path, as received; passed on
  // unchanged when the program relaunches itself.
  std::vector<std::string> args;
  // How the web view draws (chosen at start-up from the machine's GPU).
  RendererPath renderer = RendererPath::WebKitDefault;
  // Set when WebKit's own remote-automation environment started us (tests
  // through WebKitWebDriver); see automation.cpp.
  bool automation = false;

  // Native window id (X11) and scale factor, readable from any thread; 0 / 1
  // until the window is realized.
  std::atomic<std::uint64_t> xid{0};
  std::atomic<int> scale{1};
  std::atomic<bool> shutting_down{false};

  // Run once by the start-up callback, after the main window exists (start at
  // log-on and the like); errors are theirs to swallow.
  std::vector<std::function<void()>> on_started;

  // The last mouse button pressed on the page, for a window drag.
  guint last_button = 0;
  guint32 last_button_time = GDK_CURRENT_TIME;
};

// Builds and runs the host: the start-up order of the program. Answers the
// process exit code.
int run_host(int argc, char** argv, const HostExtras& extras = {});

// Runs `fn` on the main thread: at once when called there, otherwise queued
// without waiting.
void run_on_main(std::function<void()> fn);
// Runs `fn` on the worker pool (commands that must not hold up the main thread).
void run_on_worker(std::function<void()> fn);

}  // namespace orbia::host
