#include "relaunch_guard.h"

#include <windows.h>

#include <optional>
#include <string>
#include <thread>

namespace orbia::win32 {
namespace {

std::optional<DWORD> take_relaunch_mark() {
  wchar_t text[32];
  const DWORD n = GetEnvironmentVariableW(kRelaunchedFromVariable, text, 32);
  SetEnvironmentVariableW(kRelaunchedFromVariable, nullptr);
  if (n == 0 || n >= 32) return std::nullopt;
  DWORD pid = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    const unsigned long long next = pid * 10ull + static_cast<unsigned>(text[i] - L'0');
    if (next > 0xFFFFFFFFull) return std::nullopt;
    pid = static_cast<DWORD>(next);
  }
  if (pid == 0) return std::nullopt;
  return pid;
}

}  // namespace

bool bind_with_relaunch_retry(const std::function<bool()>& try_bind, const BindRetry& retry) {
  const auto predecessor = take_relaunch_mark();
  if (try_bind()) return true;
  if (!predecessor) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, *predecessor);
  if (!process) return try_bind();  // already gone
  const auto deadline = std::chrono::steady_clock::now() + retry.limit;
  bool bound = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool ended =
        WaitForSingleObject(process, static_cast<DWORD>(retry.interval.count())) == WAIT_OBJECT_0;
    if ((bound = try_bind()) || ended) break;
  }
  CloseHandle(process);
  return bound || try_bind();
}

}  // namespace orbia::win32
