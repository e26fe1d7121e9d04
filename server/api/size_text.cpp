/*
 * Writes a byte count in the largest binary unit it fills, falling back to plain bytes below 1
 * KiB.
 */
#include "size_text.h"

namespace orbia::api {

namespace {

// `bytes` in `unit`s, with one decimal (cut, not rounded) when not whole.
std::string in_units(std::uint64_t bytes, std::uint64_t unit, const char* name) {
  std::string text = std::to_string(bytes / unit);
  // For 1600 bytes in KiB the remainder is 576, and 5760 / 1024 gives 5, hence "1,5 KiB"; 1030
  // bytes give 0 and read "1 KiB".
  const std::uint64_t tenth = bytes % unit * 10 / unit;
  if (tenth != 0) text += "," + std::to_string(tenth);
  return text + " " + name;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  constexpr std::uint64_t kGiB = 1024 * kMiB;
  if (bytes >= kGiB) return in_units(bytes, kGiB, "GiB");
  if (bytes >= kMiB) return in_units(bytes, kMiB, "MiB");
  if (bytes >= kKiB) return in_units(bytes, kKiB, "KiB");
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace orbia::api
