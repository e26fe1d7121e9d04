// The Windows host's log: one line per event, appended to
// %LOCALAPPDATA%\com.talvex.orbia\host.log and written to standard error
// (seen when started from a console or a test). The host has no console of
// its own, so this file is where a support person looks.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orbia::win32 {

std::optional<std::filesystem::path> log_file_path();
void log_line(std::string_view text);

}  // namespace orbia::win32
