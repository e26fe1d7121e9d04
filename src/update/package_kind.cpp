#include <algorithm>
#include <initializer_list>

#include "package.h"

namespace orbia::update {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

PackageKind recognise_package(std::span<const std::uint8_t> b) {
  if (starts_with(b, {'M', 'Z'})) return PackageKind::WindowsExecutable;
  if (starts_with(b, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::MsiDatabase;
  if (starts_with(b, {'P', 'K', 3, 4})) return PackageKind::Zip;
  return PackageKind::Unknown;
}

bool is_elf_executable(std::span<const std::uint8_t> b) { return starts_with(b, {0x7F, 'E', 'L', 'F'}); }

}  // namespace orbia::update
