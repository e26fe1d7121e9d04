// Starting an update on Windows: the installer's command line and the
// installer taken out of a ZIP package made here with libzip.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <zip.h>

#include <string>
#include <vector>

#include "text_convert.h"
#include "update/url_check.h"
#include "update_install.h"

namespace orbia::win32 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A ZIP archive in memory holding `entries` (name, content).
Bytes make_zip(const std::vector<std::pair<std::string, Bytes>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  zip_source_keep(buffer);
  for (const auto& [name, content] : entries) {
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  Bytes out(static_cast<std::size_t>(size));
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW((L"setup.exe " + line).c_str(), &count);
  std::vector<std::wstring> out;
  for (int i = 1; i < count; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

TEST(InstallerParameters, SwitchesThenTheProgramsArguments) {
  EXPECT_EQ(installer_parameters({}), L"/P /R /NS /UPDATE /ARGS");
  const std::vector<std::wstring> args = {L"--perfil", L"Sala de espera", L"C:\\ruta con\\", L"say \"hi\"",
                                          L""};
  const std::wstring line = installer_parameters(args);
  std::vector<std::wstring> expected = {L"/P", L"/R", L"/NS", L"/UPDATE", L"/ARGS"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(split(line), expected) << narrow(line);
}

TEST(InstallerInZip, FindsTheOneWindowsProgramWhateverItsName) {
  const Bytes setup = bytes_of("MZ\x90\x00 fake installer body");
  const Bytes zip =
      make_zip({{"LEEME.txt", bytes_of("notas")}, {"../../escape/orbia-rivevurerer-1.8.0-setup.exe", setup}});
  EXPECT_EQ(installer_in_zip(zip), setup);
}

TEST(InstallerInZip, RefusesPackagesWithoutExactlyOneInstaller) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> entries;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"none", {{"LEEME.txt", bytes_of("notas")}}, "the update package holds no Windows installer"},
      {"two",
       {{"a.exe", bytes_of("MZ one")}, {"b.exe", bytes_of("MZ two")}},
       "the update package holds more than one installer"},
      {"named .exe but not a program",
       {{"setup.exe", bytes_of("PK not really")}},
       "the update package holds no Windows installer"},
  };
  for (const auto& c : cases) {
    try {
      installer_in_zip(make_zip(c.entries));
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const update::UpdateError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.what;
    }
  }
  EXPECT_THROW(installer_in_zip(bytes_of("PK\x03\x04 broken")), update::UpdateError);
}

TEST(StartUpdate, RefusesAPackageOfAnotherKindAndStartsNothing) {
  try {
    start_update(bytes_of("#!/bin/sh\necho no\n"), {});
    ADD_FAILURE() << "accepted";
  } catch (const update::UpdateError& e) {
    EXPECT_STREQ(e.what(), "invalid update package: it is neither an installer nor a ZIP archive");
  }
}

TEST(ManifestUrl, MustBeAbsolute) {
  EXPECT_EQ(update::absolute_url_problem("https://promos.example.org/orbia/api/uploads/x.zip"), std::nullopt);
  EXPECT_EQ(update::absolute_url_problem("http://127.0.0.1:47880/x.zip"), std::nullopt);
  EXPECT_NE(update::absolute_url_problem("uploads/x.zip"), std::nullopt);
  EXPECT_NE(update::absolute_url_problem("/uploads/x.zip"), std::nullopt);
  EXPECT_NE(update::absolute_url_problem(""), std::nullopt);
}

}  // namespace
}  // namespace orbia::win32
