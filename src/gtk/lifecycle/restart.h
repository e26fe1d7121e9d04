// Restarting the program and the guard against the race a restart leaves:
// the new copy must not mistake its still-ending predecessor, which holds the
// activation port for a moment longer, for another running instance.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace orbia::lifecycle {

// Set in the new copy's environment to the old process's id.
inline constexpr const char* kRelaunchedFromVariable = "ORBIA_RELAUNCHED_FROM";

// Starts a new copy of the running executable with the same arguments, marked
// as a relaunch of this process. Answers whether it started (false also when
// the executable's path is unknown).
bool start_new_copy();

// The relaunch of the host bridge: `cleanup` (the shell's own), a new copy,
// then exit code 0. A copy that fails to start is reported on stderr only.
[[noreturn]] void relaunch(const std::function<void()>& cleanup);

struct BindRetryPolicy {
  std::chrono::milliseconds interval{50};
  std::chrono::milliseconds limit{5000};
};

// Binding the activation port at start-up. A normal start tries once. A copy
// started by a relaunch keeps trying while the copy that started it is still
// alive, up to the policy's limit, then tries one last time. `try_bind`
// answers whether it bound. Reads and clears the relaunch mark, so later
// children do not inherit it.
bool bind_with_relaunch_retry(const std::function<bool()>& try_bind, const BindRetryPolicy& policy = {});

}  // namespace orbia::lifecycle
