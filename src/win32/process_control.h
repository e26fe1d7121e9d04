// Ending and restarting the Windows program.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "win_host.h"

namespace orbia::win32 {

// Ends the process now with `code` (the log is flushed first).
[[noreturn]] void exit_process(int code);

// The command line that starts `executable` with `arguments`, each quoted so
// the C runtime splits it back into exactly these arguments.
std::wstring command_line_for(const std::filesystem::path& executable,
                              std::span<const std::wstring> arguments);

// Starts `executable` with `arguments` without waiting and without keeping
// its handles; answers whether it started.
bool start_process(const std::filesystem::path& executable, std::span<const std::wstring> arguments);

// Starts a new copy of the program with app.args, marked as a relaunch (it
// waits for this process to free the activation port), then ends this
// process with code 0. Without a known path the process just ends.
[[noreturn]] void relaunch_process(WinHost& app);

}  // namespace orbia::win32
