// The manifest rules: which members are read, what is required with and
// without per-target entries, and the exact texts of the refusals.
#include <gtest/gtest.h>

#include "update/manifest.h"

namespace orbia::update {
namespace {

std::string error_of(const std::string& json) {
  try {
    parse_manifest(json);
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Manifest, PerTargetEntriesWinOverTheTopLevelOnes) {
  const auto m = parse_manifest(R"({
    "version": "v1.8.0", "notes": "Mejoras", "pub_date": "2026-11-20T12:00:00Z",
    "url": "https://ignored.example/top.zip",
    "platforms": {
      "linux-x86_64": {"url": "https://example.test/orbia-linux.zip", "signature": "c2ln"},
      "windows-x86_64": {"url": "https://example.test/setup.exe", "signature": "d2lu",
                         "with_elevated_task": true}
    },
    "something_else": [1, 2, 3]
  })");
  EXPECT_EQ(m.version_text, "1.8.0");
  EXPECT_EQ(m.notes, "Mejoras");
  EXPECT_EQ(m.pub_date, "2026-11-20T12:00:00Z");
  EXPECT_FALSE(m.package);
  const auto& linux_entry = package_for(m, "linux-x86_64");
  EXPECT_EQ(linux_entry.url, "https://example.test/orbia-linux.zip");
  EXPECT_EQ(linux_entry.signature, "c2ln");
  EXPECT_FALSE(linux_entry.with_elevated_task);
  EXPECT_TRUE(package_for(m, "windows-x86_64").with_elevated_task);
}

TEST(Manifest, TopLevelFieldsServeWhenThereAreNoPlatforms) {
  const auto m =
      parse_manifest(R"({"name": "vv2.0.0-rc.1", "url": "http://127.0.0.1:9/p.zip", "signature": "c2ln"})");
  EXPECT_EQ(m.version_text, "2.0.0-rc.1");
  EXPECT_FALSE(m.notes);
  EXPECT_FALSE(m.pub_date);
  // Any target takes the top-level package.
  EXPECT_EQ(package_for(m, "linux-x86_64").url, "http://127.0.0.1:9/p.zip");
  EXPECT_EQ(package_for(m, "windows-x86_64").signature, "c2ln");
}

TEST(Manifest, MissingTargetEntryIsRefusedByName) {
  const auto m = parse_manifest(R"({"version": "1.8.0", "platforms": {
      "windows-x86_64": {"url": "https://example.test/setup.exe", "signature": "c2ln"}}})");
  try {
    package_for(m, "linux-x86_64");
    FAIL() << "accepted";
  } catch (const UpdateError& e) {
    EXPECT_STREQ(e.what(), "the platform `linux-x86_64` was not found on the response `platforms` object");
  }
}

TEST(Manifest, RefusalsCarryTheirReasons) {
  struct Case {
    const char* json;
    const char* error_start;
  };
  const Case cases[] = {
      {R"({"version": "1.8.0", "signature": "c2ln"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.8.0", "url": "https://example.test/p.zip"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.8.0"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.8.0", "url": "https://example.test/p.zip", "signature": "c2ln",
           "pub_date": "ayer"})",
       "invalid value for `pub_date`:"},
      {R"({"version": "1.8.0", "url": "https://example.test/p.zip", "signature": "c2ln",
           "pub_date": "2026-11-20 12:00:00"})",
       "invalid value for `pub_date`:"},
      {R"({"url": "https://example.test/p.zip", "signature": "c2ln"})", "missing field `version`"},
      {R"({"version": "1.8", "url": "https://example.test/p.zip", "signature": "c2ln"})",
       "invalid value for `version`:"},
      {R"({"version": 180, "url": "https://example.test/p.zip", "signature": "c2ln"})",
       "invalid type: `version` must be a string"},
      {R"({"version": "1.8.0", "url": "/p.zip", "signature": "c2ln"})", "invalid value for `url`:"},
      {R"({"version": "1.8.0", "url": "https://example.test/p.zip", "signature": 5})",
       "invalid type: `signature` must be a string"},
      {R"({"version": "1.8.0", "url": "https://example.test/p.zip", "signature": "c2ln",
           "with_elevated_task": "yes"})",
       "invalid type: `with_elevated_task` must be a boolean"},
      {R"({"version": "1.8.0", "url": "https://example.test/p.zip", "signature": "c2ln",
           "notes": ["a"]})",
       "invalid type: `notes` must be a string"},
      {R"({"version": "1.8.0", "platforms": []})", "invalid type: `platforms` must be an object"},
      {R"({"version": "1.8.0", "platforms": {"linux-x86_64": {"signature": "c2ln"}}})",
       "missing field `url` for the platform `linux-x86_64`"},
      {R"({"version": "1.8.0", "platforms": {"linux-x86_64": {"url": "https://e.test/p"}}})",
       "missing field `signature` for the platform `linux-x86_64`"},
      {R"([1, 2])", "invalid type: the update manifest must be a JSON object"},
      {R"(<html>502 Bad Gateway</html>)", "invalid update manifest:"},
      {R"({"version": "1.8.0",)", "invalid update manifest:"},
  };
  for (const auto& c : cases) {
    const std::string got = error_of(c.json);
    EXPECT_EQ(got.rfind(c.error_start, 0), 0u) << c.json << "\n  gave: " << got;
  }
}

TEST(Manifest, PlatformsMakeTopLevelPackageFieldsIrrelevant) {
  // Neither top-level url nor signature is asked for when platforms exist.
  EXPECT_NO_THROW(parse_manifest(R"({"version": "1.8.0", "platforms": {}})"));
}

}  // namespace
}  // namespace orbia::update
