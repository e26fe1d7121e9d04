// `orbia-server backup FILE` and `restore FILE` for the SQLite store: one ZIP
// holding the database (copied with SQLite's online backup, so the server
// keeps serving) and every uploaded file.
#pragma once

#include <filesystem>

#include "config.h"

namespace orbia::app {

// Writes the backup to `file` (replacing it only once the new one is whole
// and checked). Answers the exit status; messages go to stdout/stderr.
int backup_store(const api::Config& config, const std::filesystem::path& file);

// Replaces the store and the uploads with those of `file`, once its copy is
// extracted and checked; the data it replaces is moved aside, not deleted.
// The server must be stopped.
int restore_store(const api::Config& config, const std::filesystem::path& file);

}  // namespace orbia::app
