#include "win_host.h"

#include <thread>

#include "host_log.h"

namespace orbia::win32 {
namespace {

constexpr UINT kRunQueued = WM_APP + 1;
HWND g_queue = nullptr;
DWORD g_main_thread = 0;

LRESULT CALLBACK queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunQueued) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
    try {
      (*fn)();
    } catch (const std::exception& e) {
      log_line(std::string("a queued task failed: ") + e.what());
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

VOID CALLBACK run_pool_item(PTP_CALLBACK_INSTANCE, PVOID data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  try {
    (*fn)();
  } catch (const std::exception& e) {
    log_line(std::string("a worker task failed: ") + e.what());
  }
}

}  // namespace

void start_main_queue() {
  g_main_thread = GetCurrentThreadId();
  WNDCLASSW cls{};
  cls.lpfnWndProc = queue_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"OrbiaMainQueue";
  RegisterClassW(&cls);
  g_queue = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                            nullptr);
}

void run_on_main(std::function<void()> fn) {
  if (GetCurrentThreadId() == g_main_thread) {
    fn();
    return;
  }
  post_to_main(std::move(fn));
}

void post_to_main(std::function<void()> fn) {
  auto* item = new std::function<void()>(std::move(fn));
  if (!g_queue || !PostMessageW(g_queue, kRunQueued, 0, reinterpret_cast<LPARAM>(item))) {
    delete item;
    log_line("a task for the main thread was dropped: its queue is gone");
  }
}

void run_on_worker(std::function<void()> fn) {
  auto* item = new std::function<void()>(std::move(fn));
  if (!TrySubmitThreadpoolCallback(run_pool_item, item, nullptr)) {
    // No pool thread: a thread of its own, so the command still runs.
    std::thread([item] { run_pool_item(nullptr, item); }).detach();
  }
}

double window_scale(HWND window) {
  const UINT dpi = window ? GetDpiForWindow(window) : 0;
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

}  // namespace orbia::win32
