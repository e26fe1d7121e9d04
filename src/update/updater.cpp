#include "updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "http_get.h"
#include "minisign.h"
#include "package.h"
#include "replace_file.h"

namespace orbia::update {
namespace {

namespace fs = std::filesystem;

void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (auto pos = text.find(marker); pos != std::string::npos;
       pos = text.find(marker, pos + value.size())) {
    text.replace(pos, marker.size(), value);
  }
}

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orbia-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw UpdateError("cannot create a temporary folder");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool file_is_elf(const fs::path& file) {
  std::uint8_t head[4] = {};
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == sizeof head && is_elf_executable(head);
}

// The program in the package: its only executable, or, among several, the
// one named like the running program.
fs::path choose_program(const std::vector<fs::path>& files, const fs::path& executable) {
  std::vector<fs::path> programs;
  for (const auto& f : files)
    if (file_is_elf(f)) programs.push_back(f);
  if (programs.size() == 1) return programs.front();
  for (const auto& p : programs)
    if (p.filename() == executable.filename()) return p;
  if (programs.empty()) throw UpdateError("the update package holds no Linux program");
  throw UpdateError("the update package holds several programs and none is named " +
                    executable.filename().string());
}

}  // namespace

std::string endpoint_address(std::string url, const UpdaterSettings& settings) {
  replace_all(url, "{{current_version}}", settings.current_version);
  replace_all(url, "{{target}}", settings.os);
  replace_all(url, "{{arch}}", settings.arch);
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

void install_package(std::span<const std::uint8_t> package, const fs::path& executable) {
  switch (recognise_package(package)) {
    case PackageKind::Zip:
      break;
    case PackageKind::WindowsExecutable:
    case PackageKind::MsiDatabase:
      throw UpdateError("the update package holds a Windows installer, which cannot run here");
    case PackageKind::Unknown:
      throw UpdateError("invalid update package: it is neither an installer nor a ZIP archive");
  }
  TempDir folder;
  const auto files = extract_zip(package, folder.path());
  replace_file_atomically(executable, choose_program(files, executable));
}

}  // namespace orbia::update
