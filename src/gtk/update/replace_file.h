#pragma once

#include <filesystem>

#include "update/update_error.h"

namespace orbia::update {

// Puts a copy of `replacement` at `target` in one rename: the copy is written
// beside the target, given the target's permissions, flushed to disk, then
// renamed over it, so the target is at every moment either whole-old or
// whole-new (a running program keeps its old file open meanwhile). Throws
// UpdateError and leaves the target untouched on any failure.
void replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& replacement);

}  // namespace orbia::update
