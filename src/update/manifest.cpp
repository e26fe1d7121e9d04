#include "manifest.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "rfc3339.h"
#include "url_check.h"

namespace orbia::update {
namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& text) { throw UpdateError(text); }

const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string string_member(const json& value, const char* name) {
  if (!value.is_string()) fail(std::string("invalid type: `") + name + "` must be a string");
  return value.get<std::string>();
}

std::string absolute_url(const json& value) {
  std::string text = string_member(value, "url");
  if (const auto problem = absolute_url_problem(text)) {
    fail("invalid value for `url`: " + *problem + ": " + text);
  }
  return text;
}

bool bool_member(const json& object, const char* name) {
  const json* value = member(object, name);
  if (!value) return false;
  if (!value->is_boolean()) fail(std::string("invalid type: `") + name + "` must be a boolean");
  return value->get<bool>();
}

PackageEntry platform_entry(const std::string& target, const json& value) {
  if (!value.is_object()) fail("invalid type: the platform `" + target + "` must be an object");
  const json* url = member(value, "url");
  if (!url) fail("missing field `url` for the platform `" + target + "`");
  const json* signature = member(value, "signature");
  if (!signature) fail("missing field `signature` for the platform `" + target + "`");
  return {absolute_url(*url), string_member(*signature, "signature"),
          bool_member(value, "with_elevated_task")};
}

}  // namespace

Manifest parse_manifest(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    fail(std::string("invalid update manifest: ") + e.what());
  }
  if (!doc.is_object()) fail("invalid type: the update manifest must be a JSON object");

  Manifest m;
  const json* version = member(doc, "version");
  if (!version) version = member(doc, "name");
  if (!version) fail("missing field `version`");
  m.version_text = std::string(strip_leading_v(string_member(*version, "version")));
  std::string why;
  auto parsed = parse_semver(m.version_text, &why);
  if (!parsed) fail("invalid value for `version`: " + why);
  m.version = std::move(*parsed);

  if (const json* notes = member(doc, "notes")) m.notes = string_member(*notes, "notes");
  if (const json* date = member(doc, "pub_date")) {
    std::string text_date = string_member(*date, "pub_date");
    if (!parse_rfc3339(text_date, &why)) {
      fail("invalid value for `pub_date`: " + why + ": \"" + text_date + "\"");
    }
    m.pub_date = std::move(text_date);
  }

  if (const json* platforms = member(doc, "platforms")) {
    if (!platforms->is_object()) fail("invalid type: `platforms` must be an object");
    m.platforms.emplace();
    for (const auto& [target, value] : platforms->items()) {
      m.platforms->emplace(target, platform_entry(target, value));
    }
  } else {
    const json* url = member(doc, "url");
    if (!url) fail("the `url` field was not set on the updater response");
    const json* signature = member(doc, "signature");
    if (!signature) fail("the `signature` field was not set on the updater response");
    m.package = PackageEntry{absolute_url(*url), string_member(*signature, "signature"),
                             bool_member(doc, "with_elevated_task")};
  }
  return m;
}

const PackageEntry& package_for(const Manifest& manifest, std::string_view target) {
  if (!manifest.platforms) return *manifest.package;
  const auto it = manifest.platforms->find(target);
  if (it == manifest.platforms->end()) {
    fail("the platform `" + std::string(target) + "` was not found on the response `platforms` object");
  }
  return it->second;
}

}  // namespace orbia::update
