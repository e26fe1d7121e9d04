// What the program knows about its own start: the executable's path and its
// command-line arguments (those after the program path), recorded once at
// start-up, before an update may replace the file on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orbia::lifecycle {

// Call first thing in main(). Later calls change nothing.
void remember_start(int argc, char** argv);

// The running executable as it was at start, or nothing when it cannot be
// determined.
std::optional<std::filesystem::path> executable_path();
std::vector<std::string> program_arguments();

}  // namespace orbia::lifecycle
