// Package recognition by first bytes and ZIP extraction that cannot be led
// outside its folder, into links, or into unbounded sizes.
#include <gtest/gtest.h>

#include "update/installer_command.h"
#include "update/package.h"
#include "update_test_support.h"

namespace orbia::update {
namespace {

using namespace orbia::test;

TEST(Package, KindIsToldByTheFirstBytes) {
  struct Case {
    std::string bytes;
    PackageKind kind;
  };
  const std::vector<Case> cases = {
      {std::string("MZ\x90\x00rest", 8), PackageKind::WindowsExecutable},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1tail", 12), PackageKind::MsiDatabase},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), PackageKind::Unknown},
      {std::string("PK\x03\x04rest", 8), PackageKind::Zip},
      {std::string("PK\x05\x06", 4), PackageKind::Unknown},  // an empty archive's end record
      {"PK", PackageKind::Unknown},
      {"M", PackageKind::Unknown},
      {"", PackageKind::Unknown},
      {fake_program("x"), PackageKind::Unknown},
      {"<html>", PackageKind::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recognise_package(bytes_of(c.bytes)), c.kind) << c.bytes;
  }
}

TEST(Package, ExtractsFilesFoldersAndTheExecutableBit) {
  TempFolder out;
  const auto zip = make_zip({{"bin/", "", 040755},
                             {"bin/orbia-rivevurerer", fake_program("new"), 0100755},
                             {"README.txt", "hola", 0100644},
                             {"./docs/./notes.txt", "notas", 0100644}});
  const auto files = extract_zip(bytes_of(zip), out.path());
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(read_file(out / "bin/orbia-rivevurerer"), fake_program("new"));
  EXPECT_EQ(read_file(out / "docs/notes.txt"), "notas");
  EXPECT_NE(fs::status(out / "bin/orbia-rivevurerer").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(out / "README.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(Package, UnsafeEntriesAreRefusedAndNothingLeavesTheFolder) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    const char* error_start;
  };
  const std::vector<Case> cases = {
      {"parent traversal", {{"../escaped", "x"}}, "the update package has an unsafe entry path"},
      {"deep traversal", {{"a/../../escaped", "x"}}, "the update package has an unsafe entry path"},
      {"absolute path", {{"/tmp/escaped-orbia", "x"}}, "the update package has an unsafe entry path"},
      {"backslash path", {{"..\\escaped", "x"}}, "the update package has an unsafe entry path"},
      {"drive prefix", {{"C:/escaped", "x"}}, "the update package has an unsafe entry path"},
      {"symbolic link", {{"link", "/etc/passwd", 0120777}}, "the update package has a link"},
      {"link then write through it",
       {{"dir", "/tmp", 0120777}, {"dir/escaped", "x"}},
       "the update package has a link"},
      {"fifo", {{"pipe", "", 0010644}}, "the update package has a link or special file"},
      {"same name twice", {{"a", "1"}, {"./a", "2"}}, "cannot write"},
  };
  for (const auto& c : cases) {
    TempFolder root;
    const fs::path out = root / "out";
    fs::create_directory(out);
    try {
      extract_zip(bytes_of(make_zip(c.entries)), out);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const UpdateError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error_start, 0), 0u) << c.what << ": " << e.what();
    }
    EXPECT_FALSE(fs::exists(root / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/escaped-orbia")) << c.what;
    EXPECT_FALSE(fs::exists(out / "link")) << c.what;
  }
}

TEST(Package, SizeAndCountAreCapped) {
  const std::string big(1 << 20, '\0');  // compresses to almost nothing
  TempFolder a;
  EXPECT_THROW(extract_zip(bytes_of(make_zip({{"big", big}})), a.path(), {64 * 1024, 100}), UpdateError);
  TempFolder b;  // each entry fits, the sum does not
  EXPECT_THROW(
      extract_zip(bytes_of(make_zip({{"one", std::string(40000, 'a')}, {"two", std::string(40000, 'b')}})),
                  b.path(), {64 * 1024, 100}),
      UpdateError);
  TempFolder c;
  std::vector<ZipEntry> many;
  for (int i = 0; i < 11; ++i) many.push_back({"f" + std::to_string(i), "x"});
  EXPECT_THROW(extract_zip(bytes_of(make_zip(many)), c.path(), {1 << 20, 10}), UpdateError);
  TempFolder d;
  EXPECT_EQ(extract_zip(bytes_of(make_zip({{"big", big}})), d.path(), {1 << 20, 10}).size(), 1u);
}

TEST(Package, DamagedArchivesAreRefused) {
  std::string zip = make_zip({{"orbia-rivevurerer", std::string(5000, 'z')}});
  TempFolder a;
  EXPECT_THROW(extract_zip(bytes_of(zip.substr(0, zip.size() / 2)), a.path()), UpdateError);
  zip[zip.size() / 3] ^= 0x55;  // inside the compressed data
  TempFolder b;
  EXPECT_THROW(extract_zip(bytes_of(zip), b.path()), UpdateError);
}

TEST(InstallerCommand, PassiveSwitchesUpdateMarkAndTheProgramsArguments) {
  const std::vector<std::string> args{"--perfil", "sala 2"};
  EXPECT_EQ(nsis_installer_arguments(args),
            (std::vector<std::string>{"/P", "/R", "/NS", "/UPDATE", "/ARGS", "--perfil", "sala 2"}));
  EXPECT_EQ(nsis_installer_arguments({}), (std::vector<std::string>{"/P", "/R", "/NS", "/UPDATE", "/ARGS"}));
  const std::vector<std::string> extra{"/D=C:\\x"};
  EXPECT_EQ(nsis_installer_arguments(args, extra).back(), "/D=C:\\x");
  EXPECT_EQ(msi_installer_arguments("C:\\Temp\\o.msi"),
            (std::vector<std::string>{"/i", "C:\\Temp\\o.msi", "/passive", "/promptrestart",
                                      "AUTOLAUNCHAPP=True"}));
}

TEST(InstallerCommand, ParameterStringSurvivesWindowsArgumentSplitting) {
  struct Case {
    std::vector<std::string> args;
    std::string joined;
  };
  const std::vector<Case> cases = {
      {{"/P", "/R", "/NS", "/UPDATE", "/ARGS"}, "/P /R /NS /UPDATE /ARGS"},
      {{"/ARGS", "sala 2"}, "/ARGS \"sala 2\""},
      {{"/ARGS", ""}, "/ARGS \"\""},
      {{"a\"b"}, "\"a\\\"b\""},
      {{"C:\\Program Files\\ORBIA\\"}, "\"C:\\Program Files\\ORBIA\\\\\""},
      {{"C:\\dir\\"}, "C:\\dir\\"},  // no quoting needed: backslashes stay literal
      {{"\\\\server\\share"}, "\\\\server\\share"},
      {{"x\\\"y z"}, "\"x\\\\\\\"y z\""},
      {{"tab\there"}, "\"tab\there\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_windows_arguments(c.args), c.joined) << c.joined;
  }
}

}  // namespace
}  // namespace orbia::update
