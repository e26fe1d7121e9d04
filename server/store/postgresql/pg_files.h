// Uploaded files kept in PostgreSQL, so every server sharing the database
// reads them: one large object per file, written and read in pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postgresql/database.h"

namespace orbia::store::pg {

class LargeFiles {
 public:
  explicit LargeFiles(Pool& pool) : pool_(pool) {}

  // Stores `bytes` under `path` in one transaction, in pieces (the bytes are
  // usually a mapped upload: no copy of the whole is made).
  void put(const std::string& path, std::string_view bytes);

  struct Info {
    std::int64_t bytes = 0;
    std::int64_t created = 0;  // unix seconds
  };
  std::optional<Info> find(const std::string& path);

  // Hands the file's bytes to `sink` piece by piece, in order; false when
  // there is no such file. `sink` answers false to stop (an error of its own).
  bool read(const std::string& path, const std::function<bool(std::string_view)>& sink);

  // Removes a file; false when there was none.
  bool remove(const std::string& path);

  // The paths that start with `prefix`, with their details.
  std::vector<std::pair<std::string, Info>> list(const std::string& prefix);

 private:
  Pool& pool_;
};

}  // namespace orbia::store::pg
