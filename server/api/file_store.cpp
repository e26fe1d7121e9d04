#include "file_store.h"

#include "log.h"
#include "postgresql/pg_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <set>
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

constexpr FileArea kAreas[] = {FileArea::Promotions, FileArea::Broadcast, FileArea::Tickets,
                               FileArea::Releases};

}  // namespace

DiskFileStore::DiskFileStore(fs::path site_dir) : site_dir_(std::move(site_dir)) {
  for (auto area : kAreas) fs::create_directories(dir_of(area));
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

fs::path DiskFileStore::dir_of(FileArea area) const {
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

std::string FileStore::new_name(std::string_view extension) {
  std::string name = random_hex(16) + "." + std::string(extension);
  if (!valid_name(name)) throw std::invalid_argument("bad file extension");
  return name;
}

std::optional<std::pair<FileArea, std::string>> FileStore::parse(std::string_view relative_path) {
  for (auto area : kAreas) {
    std::string_view pre = prefix(area);
    if (relative_path.substr(0, pre.size()) == pre) {
      auto name = relative_path.substr(pre.size());
      if (!valid_name(name)) return std::nullopt;
      return std::make_pair(area, std::string(name));
    }
  }
  return std::nullopt;
}

std::string DiskFileStore::save(FileArea area, std::string_view bytes, std::string_view extension) {
  const std::string name = new_name(extension);
  const fs::path dir = dir_of(area);
  const fs::path final_path = dir / name;
  const fs::path temp_path = dir / ("." + name + ".part");
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + temp_path.string());
  try {
    write_all(fd, bytes, temp_path);
    if (::fsync(fd) != 0)
      throw std::system_error(errno, std::generic_category(), "fsync " + temp_path.string());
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

void DiskFileStore::remove(std::string_view relative_path) noexcept {
  if (auto parsed = parse(relative_path)) {
    std::error_code ec;
    fs::remove(dir_of(parsed->first) / parsed->second, ec);
  }
}

std::optional<fs::path> DiskFileStore::locate(FileArea area, std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  fs::path p = dir_of(area) / std::string(name);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

std::size_t DiskFileStore::sweep(FileArea area, const std::function<bool(const std::string&)>& keep,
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

PostgresFileStore::PostgresFileStore(store::pg::Pool& pool, fs::path cache_dir)
    : files_(pool), cache_dir_(std::move(cache_dir)) {
  for (auto area : kAreas) fs::create_directories(cache_dir_ / prefix(area));
}

std::string PostgresFileStore::save(FileArea area, std::string_view bytes, std::string_view extension) {
  std::string path = std::string(prefix(area)) + new_name(extension);
  files_.put(path, bytes);
  return path;
}

void PostgresFileStore::remove(std::string_view relative_path) noexcept {
  auto parsed = parse(relative_path);
  if (!parsed) return;
  std::error_code ec;
  fs::remove(cache_dir_ / std::string(relative_path), ec);
  try {
    files_.remove(std::string(relative_path));
  } catch (const std::exception& e) {
    // The record that named it is gone already; the next sweep removes it.
    log_event("warn",
              {{"event", "file_remove_failed"}, {"path", std::string(relative_path)}, {"error", e.what()}});
  }
}

std::optional<fs::path> PostgresFileStore::locate(FileArea area, std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  const std::string path = std::string(prefix(area)) + std::string(name);
  const fs::path copy = cache_dir_ / path;
  std::error_code ec;
  const auto info = files_.find(path);
  if (!info) {
    // Removed, perhaps by another server: its copy here goes too.
    fs::remove(copy, ec);
    return std::nullopt;
  }
  auto have_copy = [&] {
    const auto size = fs::file_size(copy, ec);
    return !ec && size == static_cast<std::uintmax_t>(info->bytes);
  };
  if (have_copy()) return copy;
  const auto lock = fetch_lock(path);
  std::lock_guard fetching(*lock);
  if (have_copy()) return copy;  // fetched while this request waited

  // Fetched in pieces into a file of its own, then renamed into place, so a
  // request at the same moment never serves a half-written copy.
  const fs::path temp = copy.parent_path() / ("." + std::string(name) + "." + random_hex(8) + ".part");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + temp.string());
  try {
    std::uint64_t written = 0;
    const bool found = files_.read(path, [&](std::string_view piece) {
      write_all(fd, piece, temp);
      written += piece.size();
      return true;
    });
    ::close(fd);
    fd = -1;
    if (!found || written != static_cast<std::uint64_t>(info->bytes)) {
      fs::remove(temp, ec);
      return std::nullopt;
    }
    fs::rename(temp, copy);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    fs::remove(temp, ec);
    throw;
  }
  return copy;
}

std::shared_ptr<std::mutex> PostgresFileStore::fetch_lock(const std::string& path) {
  std::lock_guard lock(fetching_mutex_);
  std::erase_if(fetching_, [](const auto& entry) { return entry.second.expired(); });
  auto& weak = fetching_[path];
  auto m = weak.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    weak = m;
  }
  return m;
}

std::size_t PostgresFileStore::sweep(FileArea area, const std::function<bool(const std::string&)>& keep,
                                     std::chrono::seconds min_age) {
  std::size_t removed = 0;
  const auto oldest = store::unix_now() - min_age.count();
  std::set<std::string> stored;
  for (const auto& [path, info] : files_.list(prefix(area))) {
    if (info.created < oldest && !keep(path)) {
      if (files_.remove(path)) ++removed;
    } else {
      stored.insert(path);
    }
  }
  // Copies of files no longer stored, and pieces of interrupted fetches.
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(cache_dir_ / prefix(area), ec)) {
    const std::string name = entry.path().filename().string();
    const bool partial = name.size() > 6 && name[0] == '.' && name.ends_with(".part");
    if (partial && now - entry.last_write_time(ec) < min_age) continue;
    if (!partial && stored.count(std::string(prefix(area)) + name)) continue;
    fs::remove(entry.path(), ec);
  }
  return removed;
}

std::unique_ptr<FileStore> open_file_store(const Config& config, store::Store& store) {
  if (auto* pg = dynamic_cast<store::PostgresStore*>(&store))
    return std::make_unique<PostgresFileStore>(pg->pool(), config.data_dir / "cache");
  return std::make_unique<DiskFileStore>(config.site_files_dir());
}

}  // namespace orbia::api
