// The restart race on Windows: a copy started by a relaunch carries the old
// process's id in ORBIA_RELAUNCHED_FROM and keeps trying to bind the activation
// port while that process is still alive (at most 5 s), so it never mistakes
// its ending predecessor for another running instance.
#pragma once

#include <chrono>
#include <functional>

namespace orbia::win32 {

inline constexpr const wchar_t* kRelaunchedFromVariable = L"ORBIA_RELAUNCHED_FROM";

struct BindRetry {
  std::chrono::milliseconds interval{50};
  std::chrono::milliseconds limit{5000};
};

// Reads and clears the mark (later children do not inherit it), then binds
// as described. `try_bind` answers whether it bound.
bool bind_with_relaunch_retry(const std::function<bool()>& try_bind, const BindRetry& retry = {});

}  // namespace orbia::win32
