#include "file_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace orbia::api {

namespace fs = std::filesystem;

namespace {

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write " + path.string());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::string random_hex(std::size_t bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  std::array<unsigned char, 32> raw{};
  randombytes_buf(raw.data(), bytes);
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), bytes);
  hex.pop_back();
  return hex;
}

}  // namespace

FileStore::FileStore(fs::path site_dir) : site_dir_(std::move(site_dir)) {
  for (auto area : {FileArea::Promotions, FileArea::Broadcast, FileArea::Tickets, FileArea::Releases})
    fs::create_directories(dir_of(area));
}

const char* FileStore::prefix(FileArea area) {
  switch (area) {
    case FileArea::Promotions: return "uploads/promociones/";
    case FileArea::Broadcast: return "uploads/broadcast/";
    case FileArea::Tickets: return "uploads/soporte/";
    case FileArea::Releases: return "uploads/releases/";
  }
  return "";
}

fs::path FileStore::dir_of(FileArea area) const {
  // Promotion images hang from the site root, the rest from the API base.
  if (area == FileArea::Promotions) return site_dir_ / prefix(area);
  return site_dir_ / "api" / prefix(area);
}

bool FileStore::valid_name(std::string_view name) {
  // 32 hexadecimal digits, a dot, 2 to 4 lowercase letters: exactly what save() makes.
  auto dot = name.find('.');
  if (dot != 32 || name.size() < 35 || name.size() > 37) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  for (std::size_t i = 33; i < name.size(); ++i)
    if (name[i] < 'a' || name[i] > 'z') return false;
  return true;
}

std::string FileStore::save(FileArea area, std::string_view bytes, std::string_view extension) {
  const std::string name = random_hex(16) + "." + std::string(extension);
  if (!valid_name(name)) throw std::invalid_argument("bad file extension");
  const fs::path dir = dir_of(area);
  const fs::path final_path = dir / name;
  const fs::path temp_path = dir / ("." + name + ".part");
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + temp_path.string());
  try {
    write_all(fd, bytes, temp_path);
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync " + temp_path.string());
  } catch (...) {
    ::close(fd);
    ::unlink(temp_path.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_path.c_str());
    throw std::system_error(err, std::generic_category(), "rename " + final_path.string());
  }
  fsync_dir(dir);
  return std::string(prefix(area)) + name;
}

void FileStore::remove(std::string_view relative_path) noexcept {
  for (auto area : {FileArea::Promotions, FileArea::Broadcast, FileArea::Tickets, FileArea::Releases}) {
    std::string_view pre = prefix(area);
    if (relative_path.substr(0, pre.size()) == pre) {
      auto name = relative_path.substr(pre.size());
      if (!valid_name(name)) return;
      std::error_code ec;
      fs::remove(dir_of(area) / std::string(name), ec);
      return;
    }
  }
}

std::optional<fs::path> FileStore::locate(FileArea area, std::string_view name) const {
  if (!valid_name(name)) return std::nullopt;
  fs::path p = dir_of(area) / std::string(name);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

std::size_t FileStore::sweep(FileArea area, const std::function<bool(const std::string&)>& keep,
                             std::chrono::seconds min_age) {
  std::size_t removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(dir_of(area), ec)) {
    const std::string name = entry.path().filename().string();
    const bool ours = valid_name(name) || (name.size() > 6 && name[0] == '.' && name.ends_with(".part"));
    if (!ours || !entry.is_regular_file(ec)) continue;
    if (now - entry.last_write_time(ec) < min_age) continue;
    if (valid_name(name) && keep(std::string(prefix(area)) + name)) continue;
    if (fs::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace orbia::api
