#include "process_control.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host_log.h"
#include "relaunch_guard.h"
#include "text_convert.h"
#include "uninstaller_search.h"
#include "update/installer_command.h"

namespace orbia::win32 {

void exit_process(int code) {
  std::fflush(nullptr);
  // As abrupt as _exit on Linux: no DLL detach that could wait on a thread
  // the worker pool still runs.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

std::wstring command_line_for(const std::filesystem::path& executable,
                              std::span<const std::wstring> arguments) {
  std::vector<std::string> all{narrow(executable.wstring())};
  for (const auto& a : arguments) all.push_back(narrow(a));
  return widen(update::join_windows_arguments(all));
}

bool start_process(const std::filesystem::path& executable, std::span<const std::wstring> arguments) {
  std::wstring line = command_line_for(executable, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void relaunch_process(WinHost& app) {
  if (const auto exe = running_executable()) {
    SetEnvironmentVariableW(kRelaunchedFromVariable, std::to_wstring(GetCurrentProcessId()).c_str());
    if (!start_process(*exe, app.args)) {
      log_line("relaunch: the new copy could not be started (error " + std::to_string(GetLastError()) + ")");
    }
  } else {
    log_line("relaunch: the program's own path is unknown");
  }
  exit_process(0);
}

}  // namespace orbia::win32
