// Files that requests upload. They live under the data folder and are named
// by this server only (random hexadecimal plus an extension it chose from the
// content), so a client's file name never reaches the file system.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orbia::api {

// Where a kind of upload lives. `url_prefix` is relative to the site root
// (promotion images) or to the API base (everything else), as the page
// addresses each kind.
enum class FileArea { Promotions, Broadcast, Tickets, Releases };

class FileStore {
 public:
  explicit FileStore(std::filesystem::path site_dir);

  // Writes the bytes durably under a new name; answers the stored file's
  // path as clients address it, e.g. "uploads/promociones/<hex>.webp".
  std::string save(FileArea area, std::string_view bytes, std::string_view extension);

  // Removes a file given by such a path; unknown or foreign paths are ignored.
  void remove(std::string_view relative_path) noexcept;

  // The file on disk for a name requested under an area, when the name is
  // one this store could have made and the file exists.
  std::optional<std::filesystem::path> locate(FileArea area, std::string_view name) const;

  // Deletes files of an area that `keep` does not know and that are older
  // than `min_age` (left behind by a crash between writing a file and
  // storing its record). Answers how many went.
  std::size_t sweep(FileArea area, const std::function<bool(const std::string& relative_path)>& keep,
                    std::chrono::seconds min_age);

  static bool valid_name(std::string_view name);
  static const char* prefix(FileArea area);

 private:
  std::filesystem::path dir_of(FileArea area) const;
  std::filesystem::path site_dir_;
};

}  // namespace orbia::api
