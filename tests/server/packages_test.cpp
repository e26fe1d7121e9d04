#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <string>

#include "packages.h"

using orbia::api::PackageRefusal;
using orbia::api::recognise_package;
using orbia::api::RecognisedPackage;

namespace {

struct Entry {
  std::string data;
  zip_uint32_t unix_mode = 0;  // 0: recorded as from Windows, without Unix permissions
};

// Builds a ZIP in memory with libzip.
std::string make_zip(const std::map<std::string, Entry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, e] : entries) {
    auto* buf = static_cast<char*>(malloc(e.data.size() ? e.data.size() : 1));
    std::copy_n(e.data.data(), e.data.size(), buf);
    zip_source_t* s = zip_source_buffer(z, buf, e.data.size(), 1);
    zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
    if (e.unix_mode)
      zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, (0100000u | e.unix_mode) << 16);
    else
      zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_DOS, 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const auto size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), size);
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

std::string elf(unsigned char cls, unsigned type, unsigned machine) {
  std::string h(64, '\0');
  h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F';
  h[4] = static_cast<char>(cls);
  h[5] = 1;
  h[16] = static_cast<char>(type & 0xff);
  h[18] = static_cast<char>(machine & 0xff);
  return h;
}

const std::string kExe = std::string("MZ") + std::string(100, '\x90');
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, '\0');

}  // namespace

TEST(Packages, RecognisesTargetsByContent) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* target;  // nullptr: refused
    const char* extension;
  };
  const Case cases[] = {
      {"bare installer", kExe, "windows-x86_64", "exe"},
      {"bare MSI", kMsi, "windows-x86_64", "msi"},
      {"ZIP with an installer", make_zip({{"setup.exe", {kExe}}}), "windows-x86_64", "zip"},
      {"ZIP with an MSI under a folder", make_zip({{"x/y/pkg.msi", {kMsi}}, {"readme.txt", {"hola"}}}),
       "windows-x86_64", "zip"},
      {"installer named .txt still counts", make_zip({{"setup.txt", {kExe}}}), "windows-x86_64", "zip"},
      {"ZIP with an x86-64 executable", make_zip({{"orbia", {elf(2, 2, 0x3E), 0755}}}), "linux-x86_64",
       "zip"},
      {"ZIP with a PIE executable", make_zip({{"orbia", {elf(2, 3, 0x3E), 0755}}}), "linux-x86_64", "zip"},
      {"ELF without Unix attributes", make_zip({{"orbia", {elf(2, 2, 0x3E)}}}), "linux-x86_64", "zip"},
      {"ELF not marked executable", make_zip({{"lib.so", {elf(2, 3, 0x3E), 0644}}}), nullptr, nullptr},
      {"32-bit ELF", make_zip({{"orbia", {elf(1, 2, 0x03), 0755}}}), nullptr, nullptr},
      {"ARM64 ELF", make_zip({{"orbia", {elf(2, 2, 0xB7), 0755}}}), nullptr, nullptr},
      {"both platforms", make_zip({{"a.exe", {kExe}}, {"b", {elf(2, 2, 0x3E), 0755}}}), nullptr, nullptr},
      {"ZIP of text", make_zip({{"a.txt", {"no"}}}), nullptr, nullptr},
      {"empty ZIP-looking bytes", std::string("PK\x03\x04", 4) + std::string(40, 'x'), nullptr, nullptr},
      {"PDF", "%PDF-1.4", nullptr, nullptr},
      {"nothing", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = recognise_package(c.bytes);
    if (c.target) {
      ASSERT_TRUE(std::holds_alternative<RecognisedPackage>(r))
          << c.what << ": " << std::get<PackageRefusal>(r).message;
      EXPECT_EQ(std::get<RecognisedPackage>(r).target, c.target) << c.what;
      EXPECT_EQ(std::get<RecognisedPackage>(r).extension, c.extension) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<PackageRefusal>(r)) << c.what;
      EXPECT_FALSE(std::get<PackageRefusal>(r).message.empty()) << c.what;
    }
  }
}
