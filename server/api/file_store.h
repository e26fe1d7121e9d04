// Files that requests upload. They live under the data folder (SQLite) or in
// the database (PostgreSQL) and are named by this server only (random
// hexadecimal plus an extension it chose from the content), so a client's
// file name never reaches the file system.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config.h"
#include "postgresql/pg_files.h"
#include "store.h"

namespace orbia::api {

// Where a kind of upload lives. `url_prefix` is relative to the site root
// (promotion images) or to the API base (everything else), as the page
// addresses each kind.
enum class FileArea { Promotions, Broadcast, Tickets, Releases };

class FileStore {
 public:
  virtual ~FileStore() = default;

  // Stores the bytes durably under a new name; answers the stored file's
  // path as clients address it, e.g. "uploads/promociones/<hex>.webp".
  virtual std::string save(FileArea area, std::string_view bytes, std::string_view extension) = 0;

  // Removes a file given by such a path; unknown or foreign paths are ignored.
  virtual void remove(std::string_view relative_path) noexcept = 0;

  // A file on this machine's disk with the bytes of a name requested under
  // an area, when the name is one this store could have made and the file
  // exists (the HTTP server streams it from there).
  virtual std::optional<std::filesystem::path> locate(FileArea area, std::string_view name) = 0;

  // Deletes files of an area that `keep` does not know and that are older
  // than `min_age` (left behind by a crash between writing a file and
  // storing its record). Answers how many went.
  virtual std::size_t sweep(FileArea area, const std::function<bool(const std::string& relative_path)>& keep,
                            std::chrono::seconds min_age) = 0;

  static bool valid_name(std::string_view name);
  static const char* prefix(FileArea area);
  // A new name for a file of this extension (random, so never reused).
  static std::string new_name(std::string_view extension);
  // The area and name of a path save() answered; nothing for any other path.
  static std::optional<std::pair<FileArea, std::string>> parse(std::string_view relative_path);
};

// Files under the data folder: the SQLite deployment's.
class DiskFileStore final : public FileStore {
 public:
  explicit DiskFileStore(std::filesystem::path site_dir);

  std::string save(FileArea area, std::string_view bytes, std::string_view extension) override;
  void remove(std::string_view relative_path) noexcept override;
  std::optional<std::filesystem::path> locate(FileArea area, std::string_view name) override;
  std::size_t sweep(FileArea area, const std::function<bool(const std::string& relative_path)>& keep,
                    std::chrono::seconds min_age) override;

 private:
  std::filesystem::path dir_of(FileArea area) const;
  std::filesystem::path site_dir_;
};

// Files in PostgreSQL, where every server sharing the database reads them.
// Each server keeps a copy of a file it served in `cache_dir` (stored files
// never change, and a copy is served only while the database still holds
// the file), so a fleet fetching one package reads it from the database once.
class PostgresFileStore final : public FileStore {
 public:
  PostgresFileStore(store::pg::Pool& pool, std::filesystem::path cache_dir);

  std::string save(FileArea area, std::string_view bytes, std::string_view extension) override;
  void remove(std::string_view relative_path) noexcept override;
  std::optional<std::filesystem::path> locate(FileArea area, std::string_view name) override;
  std::size_t sweep(FileArea area, const std::function<bool(const std::string& relative_path)>& keep,
                    std::chrono::seconds min_age) override;

 private:
  // One fetch of a file at a time on this server: a fleet asking for a new
  // package at once waits for one copy rather than reading it N times.
  std::shared_ptr<std::mutex> fetch_lock(const std::string& path);

  store::pg::LargeFiles files_;
  std::filesystem::path cache_dir_;
  std::mutex fetching_mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> fetching_;
};

// The file store that goes with the configured store.
std::unique_ptr<FileStore> open_file_store(const Config& config, store::Store& store);

}  // namespace orbia::api
