#include "package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orbia::update {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& text) { throw UpdateError(text); }

// A relative path made only of ordinary components, or nothing.
std::optional<fs::path> safe_relative(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // drive letter
  fs::path out;
  std::string_view rest = name;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

std::vector<fs::path> extract_zip(std::span<const std::uint8_t> bytes, const fs::path& directory,
                                  const ExtractLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) fail("the update package could not be read as a ZIP archive");
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(source);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail("the update package is not a valid ZIP archive: " + why);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    fail("the update package holds too many entries");
  }
  std::uint64_t total = 0;
  std::vector<fs::path> files;
  std::array<char, 64 * 1024> buffer;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    if (!raw_name) fail("the update package has an unreadable entry");
    const std::string_view name = raw_name;
    const auto relative = safe_relative(name);
    if (!relative) fail("the update package has an unsafe entry path: " + std::string(name));

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0644;
    if (zip_file_get_external_attributes(archive.get(), i, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      const mode_t unix_mode = attributes >> 16;
      const mode_t type = unix_mode & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) {
        fail("the update package has a link or special file: " + std::string(name));
      }
      if (unix_mode & 0111) mode = 0755;
    }
    const fs::path target = directory / *relative;
    if (name.back() == '/') {
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) fail("cannot create " + target.string() + ": " + ec.message());
      continue;
    }

    zip_stat_t stat;
    if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      fail("the update package has an unreadable entry: " + std::string(name));
    }
    if (stat.size > limits.max_total_bytes - total) fail("the update package is too large when unpacked");

    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) fail("cannot create " + target.parent_path().string() + ": " + ec.message());
    std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(archive.get(), i, 0));
    if (!in) fail("the update package has an unreadable entry: " + std::string(name));
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot write " + target.string() + ": " + std::strerror(errno));
    std::uint64_t written = 0;
    bool ok = true;
    std::string why;
    while (true) {
      const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        ok = false;
        why = "the update package is damaged: " + std::string(name);
        break;
      }
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      // The declared size bounds what is written, whatever the stream says.
      if (written > stat.size) {
        ok = false;
        why = "the update package is too large when unpacked";
        break;
      }
      for (zip_int64_t off = 0; off < n;) {
        const ssize_t w = ::write(fd, buffer.data() + off, static_cast<std::size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          ok = false;
          why = "cannot write " + target.string() + ": " + std::strerror(errno);
          break;
        }
        off += w;
      }
      if (!ok) break;
    }
    ::close(fd);
    if (!ok) fail(why);
    total += written;
    files.push_back(target);
  }
  return files;
}

}  // namespace orbia::update
