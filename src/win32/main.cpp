// ORBIA Rivevurerer: the desktop widget's native host on Windows.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "activation_socket.h"
#include "app_config.h"
#include "host_log.h"
#include "relaunch_guard.h"
#include "run_key.h"
#include "uninstaller_search.h"
#include "webview_runtime.h"

namespace {

using namespace orbia;

// Exit codes besides 0.
constexpr int kExitNoRuntime = 3;
constexpr int kExitStartFailed = 1;

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

DWORD g_main_thread = 0;

// Brings the main thread's visible top-level window (the main window, or the
// error message while one is shown) to the front, without waiting for it.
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
  EnumThreadWindows(g_main_thread, raise_thread_window, 0);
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
    win32::send_activation(host::kActivationPort);
    return 0;
  }
  {
    // The arguments are only passed on (relaunch, update installer); the log
    // shows what this copy received.
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string line = "started, arguments:";
    for (int i = 1; argv && i < count; ++i) line += " [" + narrow(argv[i]) + "]";
    if (argv) LocalFree(argv);
    win32::log_line(line);
  }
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
    MessageBoxW(nullptr, win32::runtime_missing_message().c_str(), widen(host::kProductName).c_str(),
                MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
    return kExitNoRuntime;
  }
  win32::log_line("WebView2 runtime " + narrow(*runtime.version));

  // 3. Start at log-on, written at every start; a failure is ignored.
  if (const auto exe = win32::running_executable()) {
    win32::enable_autostart(widen(host::kProductName), exe->wstring());
  }
  win32::log_line("this build cannot show the page yet");
  return kExitStartFailed;
}
