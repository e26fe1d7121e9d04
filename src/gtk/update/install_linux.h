// Installing a verified update on Linux: the package is a ZIP archive
// holding the new executable, which replaces the running one atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "update/update_error.h"

namespace orbia::update {

// Nothing is changed when the package is of another kind or unsafe. Throws
// UpdateError.
void install_package(std::span<const std::uint8_t> package, const std::filesystem::path& executable);

}  // namespace orbia::update
