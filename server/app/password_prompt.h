#pragma once

#include <optional>
#include <string>

namespace orbia::app {

// From a terminal: asks twice without echo. Otherwise: the first line of
// standard input (without its line ending). Nothing when none was given or
// the two entries differ.
std::optional<std::string> read_new_password(const std::string& prompt);

}  // namespace orbia::app
