#include "packages.h"

#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

namespace orbia::api {

namespace {

constexpr unsigned char kMsiMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kMaxEntriesInspected = 10000;

bool starts_with(std::string_view bytes, const void* magic, std::size_t n) {
  return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

bool is_windows_installer(std::string_view head) {
  return starts_with(head, "MZ", 2) || starts_with(head, kMsiMagic, sizeof kMsiMagic);
}

// A 64-bit little-endian ELF file for x86-64 that can be run: an executable,
// or a position-independent one (which ELF also types as shared object).
bool is_linux_x86_64_executable(std::string_view head) {
  if (head.size() < 20 || !starts_with(head,
                                       "\x7f"
                                       "ELF",
                                       4))
    return false;
  const auto* b = reinterpret_cast<const unsigned char*>(head.data());
  if (b[4] != 2 /* ELFCLASS64 */ || b[5] != 1 /* little endian */) return false;
  const unsigned type = b[16] | (b[17] << 8);
  const unsigned machine = b[18] | (b[19] << 8);
  return (type == 2 /* ET_EXEC */ || type == 3 /* ET_DYN */) && machine == 0x3E /* EM_X86_64 */;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Targets of the installers inside a ZIP archive, or nothing when it cannot be read.
std::optional<std::set<std::string>> targets_in_zip(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(src);
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_error_fini(&error);

  std::set<std::string> targets;
  const zip_int64_t n = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < n && static_cast<std::size_t>(i) < kMaxEntriesInspected; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (!name || !*name || name[std::strlen(name) - 1] == '/') continue;
    std::unique_ptr<zip_file_t, ZipFileCloser> f(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!f) continue;  // encrypted or unsupported compression: not an installer we can use
    std::array<char, 64> head{};
    const zip_int64_t got = zip_fread(f.get(), head.data(), head.size());
    if (got <= 0) continue;
    std::string_view h(head.data(), static_cast<std::size_t>(got));
    if (is_windows_installer(h)) {
      targets.insert("windows-x86_64");
    } else if (is_linux_x86_64_executable(h)) {
      // Where the archive records Unix permissions, the file must be executable.
      zip_uint8_t opsys = 0;
      zip_uint32_t attributes = 0;
      bool executable = true;
      if (zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &opsys,
                                           &attributes) == 0 &&
          opsys == ZIP_OPSYS_UNIX) {
        const auto mode = attributes >> 16;
        if (mode != 0) executable = (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
      }
      if (executable) targets.insert("linux-x86_64");
    }
  }
  return targets;
}

}  // namespace

std::variant<RecognisedPackage, PackageRefusal> recognise_package(std::string_view bytes) {
  if (starts_with(bytes, "MZ", 2)) return RecognisedPackage{"windows-x86_64", "exe"};
  if (starts_with(bytes, kMsiMagic, sizeof kMsiMagic)) return RecognisedPackage{"windows-x86_64", "msi"};
  if (starts_with(bytes, "PK\x03\x04", 4)) {
    auto targets = targets_in_zip(bytes);
    if (!targets) return PackageRefusal{"El archivo ZIP está dañado o no se puede leer."};
    if (targets->empty())
      return PackageRefusal{"El ZIP no contiene un instalador de Windows ni un ejecutable de Linux x86-64."};
    if (targets->size() > 1)
      return PackageRefusal{"El ZIP contiene instaladores de varias plataformas; publica uno por versión."};
    return RecognisedPackage{*targets->begin(), "zip"};
  }
  return PackageRefusal{
      "Paquete no reconocido: se espera un instalador de Windows (.exe o .msi) o un ZIP que contenga uno, "
      "o un ZIP con un ejecutable de Linux x86-64."};
}

}  // namespace orbia::api
