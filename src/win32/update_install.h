// Starting a verified update on Windows: the installer is taken from the
// package (itself, or the one inside the ZIP), written to a temporary file and
// started through the shell with the per-user installer's switches and the
// program's own arguments; the caller then ends the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "update/update_error.h"

namespace orbia::win32 {

// "/P /R /NS /UPDATE /ARGS" and the program's arguments, quoted so the
// installer's command line splits back into exactly these.
std::wstring installer_parameters(std::span<const std::wstring> program_arguments);

// The installer inside a ZIP package: its only entry that is a Windows
// executable. The entries' names are never used as paths. Throws UpdateError.
std::vector<std::uint8_t> installer_in_zip(std::span<const std::uint8_t> zip);

// Starts the update; returns once the installer has started. Throws
// UpdateError (nothing started) otherwise.
void start_update(std::span<const std::uint8_t> package, std::span<const std::wstring> program_arguments);

}  // namespace orbia::win32
