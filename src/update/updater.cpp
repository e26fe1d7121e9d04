#include "updater.h"

#include <cctype>

#include "http_get.h"
#include "minisign.h"

namespace orbia::update {
namespace {

void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + value.size())) {
    text.replace(pos, marker.size(), value);
  }
}

// Percent-encodes all but the characters a query value may hold as they are.
std::string query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string endpoint_address(std::string url, const UpdaterSettings& settings) {
  replace_all(url, "{{current_version}}", settings.current_version);
  replace_all(url, "{{target}}", settings.os);
  replace_all(url, "{{arch}}", settings.arch);
  if (!settings.device_id.empty()) {
    const auto fragment = url.find('#');
    const std::string tail = fragment == std::string::npos ? "" : url.substr(fragment);
    if (fragment != std::string::npos) url.resize(fragment);
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "device_id=" + query_value(settings.device_id) + tail;
  }
  return url;
}

std::optional<AvailableUpdate> check_for_update(const UpdaterSettings& settings) {
  std::optional<Manifest> manifest;
  std::optional<UpdateError> invalid;  // the last endpoint's invalid manifest
  for (const auto& endpoint : settings.endpoints) {
    invalid.reset();
    HttpResponse response;
    try {
      response = http_get({endpoint_address(endpoint, settings), "application/json"});
    } catch (const UpdateError&) {
      continue;  // unreachable: try the next endpoint
    }
    if (response.status == 204) return std::nullopt;
    if (response.status < 200 || response.status > 299) continue;
    try {
      manifest = parse_manifest(response.body);
      break;
    } catch (const UpdateError& e) {
      invalid = e;
    }
  }
  if (invalid) throw *invalid;
  if (!manifest) throw UpdateError("Could not fetch a valid release JSON from the remote");

  std::string why;
  const auto current = parse_semver(settings.current_version, &why);
  if (!current) throw UpdateError("the running version is not a semantic version: " + why);
  if (compare_precedence(manifest->version, *current) <= 0) return std::nullopt;

  return AvailableUpdate{manifest->version_text, manifest->pub_date, manifest->notes,
                         package_for(*manifest, settings.target())};
}

std::vector<std::uint8_t> download_verified_package(const AvailableUpdate& update,
                                                    const UpdaterSettings& settings) {
  // The key is read first: without a usable one nothing is downloaded.
  const MinisignPublicKey key = decode_public_key(settings.public_key);
  HttpRequest request{update.package.url, "application/octet-stream"};
  request.max_body_bytes = 512u << 20;
  request.total_timeout_seconds = 30 * 60;
  const HttpResponse response = http_get(request);
  if (response.status < 200 || response.status > 299) {
    throw UpdateError("the update package download failed with HTTP status " +
                      std::to_string(response.status));
  }
  std::vector<std::uint8_t> bytes(response.body.begin(), response.body.end());
  verify_minisign(bytes, update.package.signature, key);
  return bytes;
}

}  // namespace orbia::update
