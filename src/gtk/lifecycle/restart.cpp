#include "restart.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "process_start.h"
#include "spawn.h"

namespace orbia::lifecycle {
namespace {

std::optional<pid_t> take_relaunch_mark() {
  const char* text = std::getenv(kRelaunchedFromVariable);
  if (!text) return std::nullopt;
  const std::string value = text;
  ::unsetenv(kRelaunchedFromVariable);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), pid);
  if (ec != std::errc{} || end != value.data() + value.size() || pid <= 1) return std::nullopt;
  return pid;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

bool start_new_copy() {
  const auto program = executable_path();
  if (!program) return false;
  const auto arguments = program_arguments();
  const std::pair<std::string, std::string> mark{kRelaunchedFromVariable, std::to_string(::getpid())};
  return spawn_detached(*program, arguments, std::span(&mark, 1));
}

void relaunch(const std::function<void()>& cleanup) {
  if (cleanup) cleanup();
  if (executable_path() && !start_new_copy()) {
    std::fputs("orbia-rivevurerer: could not start a new copy\n", stderr);
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

bool bind_with_relaunch_retry(const std::function<bool()>& try_bind, const BindRetryPolicy& policy) {
  const auto predecessor = take_relaunch_mark();
  if (try_bind()) return true;
  if (!predecessor) return false;
  const auto deadline = std::chrono::steady_clock::now() + policy.limit;
  while (alive(*predecessor) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(policy.interval);
    if (try_bind()) return true;
  }
  return try_bind();
}

}  // namespace orbia::lifecycle
