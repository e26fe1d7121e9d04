// Command lines for starting a Windows update installer. The switches are the
// per-user installer's own interface; the program only passes them on, with
// its own command-line arguments after "/ARGS".
#pragma once

#include <span>
#include <string>
#include <vector>

namespace orbia::update {

// "/P", "/R", "/NS" (passive mode), "/UPDATE", "/ARGS", then the program's
// arguments, then extra installer arguments.
std::vector<std::string> nsis_installer_arguments(std::span<const std::string> program_arguments,
                                                  std::span<const std::string> extra = {});

// msiexec's arguments: "/i", the package, the passive install-mode switch,
// "/promptrestart" and "AUTOLAUNCHAPP=True".
std::vector<std::string> msi_installer_arguments(const std::string& package_path);

// Joins arguments into one Windows parameter string so that the C runtime's
// argument splitting (CommandLineToArgvW) gives back exactly these arguments.
std::string join_windows_arguments(std::span<const std::string> arguments);

}  // namespace orbia::update
