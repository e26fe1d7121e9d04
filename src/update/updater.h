// The self-updater: asks the update endpoint for the manifest, decides
// whether the offered version is newer, downloads the package, verifies its
// minisign signature with the built-in public key. Each host puts a verified
// package to work its own way (gtk/update/install_linux.h, win32/update_install.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "manifest.h"
#include "update_error.h"

namespace orbia::update {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;       // base64 of a minisign public-key file
  std::string current_version;  // "1.7.1"
  std::string os;               // "linux" here, "windows" on Windows
  std::string arch;             // "x86_64"
  // The workstation's device id as the page knows it, when the page names
  // it: the update endpoint offers a staged release only to the
  // workstations in its rollout.
  std::string device_id;
  std::string target() const { return os + "-" + arch; }
};

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  PackageEntry package;
};

// The address to ask, with {{current_version}}, {{target}} (the operating
// system) and {{arch}} filled in, and the device id (when there is one) as
// the query parameter `device_id`.
std::string endpoint_address(std::string url, const UpdaterSettings& settings);

// Nothing when the program is up to date (status 204, or a version that is
// not greater). Throws UpdateError with the text the page receives.
std::optional<AvailableUpdate> check_for_update(const UpdaterSettings& settings);

// Downloads the package and checks its signature; answers the verified bytes.
std::vector<std::uint8_t> download_verified_package(const AvailableUpdate& update,
                                                    const UpdaterSettings& settings);

}  // namespace orbia::update
