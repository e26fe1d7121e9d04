// ORBIA Rivevurerer: the desktop widget's native host on Windows.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "activation_socket.h"
#include "app_config.h"
#include "bridge_router.h"
#include "host_log.h"
#include "main_window.h"
#include "process_control.h"
#include "relaunch_guard.h"
#include "text_convert.h"
#include "webview_runtime.h"
#include "win_host.h"
#include "win_platform.h"
#include "window_watchdog.h"

namespace {

using namespace orbia;

// Exit codes besides 0.
constexpr int kExitNoRuntime = 3;
constexpr int kExitStartFailed = 1;

DWORD g_main_thread = 0;
win32::WinHost* g_app = nullptr;

// Brings the main thread's visible top-level window (the error message while
// one is shown) to the front, without waiting for it.
BOOL CALLBACK raise_thread_window(HWND window, LPARAM) {
  if (!IsWindowVisible(window)) return TRUE;
  ShowWindowAsync(window, SW_RESTORE);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
               SWP_ASYNCWINDOWPOS | SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(window);
  return TRUE;
}

void on_activation() {
  win32::log_line("activation line received");
  if (g_app) {
    win32::run_on_main([] { g_app->contract->activated(); });
  } else {
    EnumThreadWindows(g_main_thread, raise_thread_window, 0);
  }
}

std::vector<std::wstring> program_arguments() {
  std::vector<std::wstring> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; argv && i < count; ++i) args.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  g_main_thread = GetCurrentThreadId();
  // 1. Single instance, before anything else: a second start shows nothing.
  if (!win32::start_winsock()) {
    win32::log_line("Winsock is unavailable");
    return kExitStartFailed;
  }
  std::unique_ptr<win32::ActivationSocket> activation;
  win32::bind_with_relaunch_retry([&] {
    activation = win32::ActivationSocket::bind(host::kActivationPort);
    return activation != nullptr;
  });
  if (!activation) {
    // Only this start (the user's) may hand the foreground on: to the
    // running copy alone, which raises its window on the activation line.
    win32::log_line("second start: " + win32::allow_owner_to_come_forward(host::kActivationPort) +
                    " may come to the front");
    win32::send_activation(host::kActivationPort);
    return 0;
  }
  const std::vector<std::wstring> args = program_arguments();
  {
    // The arguments are only passed on (relaunch, update installer); the log
    // shows what this copy received.
    std::string line = "started (process " + std::to_string(GetCurrentProcessId()) + "), arguments:";
    for (const auto& a : args) line += " [" + win32::narrow(a) + "]";
    win32::log_line(line);
  }
  win32::start_main_queue();
  try {
    activation->serve(on_activation);
  } catch (const std::exception& e) {
    win32::log_line(std::string("cannot start the activation thread: ") + e.what());
    return kExitStartFailed;
  }

  // 2. The system web view: without it there is nothing to show.
  const win32::RuntimeProbe runtime = win32::probe_webview_runtime();
  if (!runtime.version) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "WebView2 runtime missing (%s, error 0x%08lx)",
                  runtime.loader_found ? "loader present" : "WebView2Loader.dll not found",
                  static_cast<unsigned long>(runtime.error));
    win32::log_line(detail);
    MessageBoxW(nullptr, win32::runtime_missing_message().c_str(), win32::widen(host::kProductName).c_str(),
                MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
    return kExitNoRuntime;
  }
  win32::log_line("WebView2 runtime " + win32::narrow(*runtime.version));
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    win32::log_line("COM is unavailable");
    return kExitStartFailed;
  }

  // 3. The application: the contract with the page, then the window.
  auto* app = new win32::WinHost();  // lives until the process ends
  app->args = args;
  try {
    win32::start_host_contract(*app, host::new_bridge_token());
  } catch (const std::exception& e) {
    win32::log_line(std::string("cannot start the bridge: ") + e.what());
    return kExitStartFailed;
  }
  if (!win32::create_main_window(*app)) {
    win32::log_line("the main window cannot be created (error " + std::to_string(GetLastError()) + ")");
    return kExitStartFailed;
  }
  g_app = app;

  // 4. Start-up callbacks, then the watchdog.
  for (auto& started : app->on_started) started();
  try {
    win32::start_watchdog(*app);
  } catch (const std::exception& e) {
    win32::log_line(std::string("cannot start the watchdog thread: ") + e.what());
    return kExitStartFailed;
  }

  // 5. The message loop, until the main window is gone.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  win32::log_line("the main window is closed; ending");
  win32::exit_process(0);
}
