// What a downloaded update package is, by its first bytes, and safe
// extraction of a ZIP package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "update_error.h"

namespace orbia::update {

enum class PackageKind { WindowsExecutable, MsiDatabase, Zip, Unknown };

PackageKind recognise_package(std::span<const std::uint8_t> bytes);
bool is_elf_executable(std::span<const std::uint8_t> first_bytes);

struct ExtractLimits {
  std::uint64_t max_total_bytes = 512ull << 20;
  std::uint64_t max_entries = 4096;
};

// Extracts every entry of `zip` under `directory` (which must exist and be
// empty) and answers the regular files written. Refuses, writing nothing
// further, any entry with an absolute path, a ".." component, a backslash or
// drive prefix, a symbolic link or another special file type, and archives
// whose contents exceed the limits. Throws UpdateError.
std::vector<std::filesystem::path> extract_zip(std::span<const std::uint8_t> zip,
                                               const std::filesystem::path& directory,
                                               const ExtractLimits& limits = {});

}  // namespace orbia::update
