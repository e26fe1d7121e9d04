#include "backup.h"

#include <sqlite3.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/migrations.h"

namespace orbia::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDatabaseEntry = "orbia.db";
constexpr const char* kManifestEntry = "orbia-backup.json";
constexpr const char* kSitePrefix = "site/";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Db {
  sqlite3* handle = nullptr;
  Db(const fs::path& file, int flags) {
    if (sqlite3_open_v2(file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
      const std::string why = handle ? sqlite3_errmsg(handle) : "sin memoria";
      sqlite3_close(handle);
      throw Failure("no se pudo abrir la base de datos " + file.string() + ": " + why);
    }
    sqlite3_busy_timeout(handle, 10000);
  }
  ~Db() { sqlite3_close(handle); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // The first column of the first row of a constant statement, as text.
  std::string scalar(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &st, nullptr) != SQLITE_OK)
      throw Failure(std::string("la base de datos no se puede leer: ") + sqlite3_errmsg(handle));
    std::string out;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
    } else if (rc != SQLITE_DONE) {
      const std::string why = sqlite3_errmsg(handle);
      sqlite3_finalize(st);
      throw Failure("la base de datos no se puede leer: " + why);
    }
    sqlite3_finalize(st);
    return out;
  }
};

// A store copy is usable when SQLite finds it sound and its schema is one
// this program knows (an older one is migrated when the server opens it).
// Answers its schema version.
int check_copy(const fs::path& db_file) {
  Db db(db_file, SQLITE_OPEN_READONLY);
  const auto integrity = db.scalar("PRAGMA integrity_check");
  if (integrity != "ok") throw Failure("la base de datos de la copia está dañada (" + integrity + ")");
  const int version = std::stoi(db.scalar("PRAGMA user_version"));
  const int known = store::sqlite::schema_version();
  if (version > known)
    throw Failure("la copia es de una versión más nueva de orbia-server (esquema " + std::to_string(version) +
                  "; este programa conoce hasta el " + std::to_string(known) +
                  "). Actualice orbia-server antes");
  if (version < 1) throw Failure("la copia no contiene un almacén de ORBIA (esquema vacío)");
  return version;
}

// A directory beside the data, removed on every path out unless kept.
struct WorkDir {
  fs::path path;
  explicit WorkDir(const fs::path& parent, const std::string& name) {
    path = parent / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool unfinished_upload(const fs::path& p) { return p.extension() == ".part"; }

// Every finished file under `site`, relative, in a stable order.
std::vector<fs::path> site_files(const fs::path& site) {
  std::vector<fs::path> out;
  if (!fs::exists(site)) return out;
  for (auto it = fs::recursive_directory_iterator(site); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->is_symlink() || unfinished_upload(it->path())) continue;
    out.push_back(fs::relative(it->path(), site));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Uploaded files are written whole under a temporary name and then renamed,
// so a hard link taken now keeps this exact content even if the file is
// replaced or deleted while the archive is written. A copy where links are
// not possible.
void freeze(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void online_copy(const fs::path& from, const fs::path& to) {
  if (!fs::exists(from)) throw Failure("no hay almacén en " + from.string());
  Db src(from, SQLITE_OPEN_READWRITE);
  Db dst(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3_backup* b = sqlite3_backup_init(dst.handle, "main", src.handle, "main");
  if (!b) throw Failure(std::string("no se pudo empezar la copia: ") + sqlite3_errmsg(dst.handle));
  int rc = SQLITE_OK;
  // All pages in one step, inside one read transaction: in WAL mode the
  // server's writers go on meanwhile, and the copy is the store as it was
  // when the step began. (Copying in small steps would start over after
  // every write of the server, and might never finish on a busy one.)
  while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (rc != SQLITE_OK) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE)
    throw Failure(std::string("la copia de la base de datos falló: ") + sqlite3_errstr(rc));
}

[[noreturn]] void zip_failed(zip_t* z, const std::string& what) {
  throw Failure(what + ": " + zip_strerror(z));
}

std::string now_text() {
  const std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// An entry name of the archive as a relative path under `root`, or nothing
// when it could leave it (absolute, "..", a backslash or a drive letter).
std::optional<fs::path> safe_entry(const std::string& name, const fs::path& root) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
      name.find(':') != std::string::npos)
    return std::nullopt;
  const fs::path rel(name);
  for (const auto& part : rel)
    if (part == ".." || part == ".") return std::nullopt;
  return root / rel;
}

void extract(zip_t* z, zip_int64_t index, const fs::path& to) {
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0);
  if (!f) zip_failed(z, "no se pudo leer " + to.filename().string() + " de la copia");
  fs::create_directories(to.parent_path());
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(1 << 16);
  zip_int64_t n = 0;
  // libzip checks each entry's CRC as it is read to its end.
  while ((n = zip_fread(f, buf.data(), buf.size())) > 0) out.write(buf.data(), n);
  const bool failed = n < 0;
  std::string why = failed ? zip_error_strerror(zip_file_get_error(f)) : "";
  zip_fclose(f);
  out.close();
  if (failed) throw Failure("la copia está dañada (" + why + ")");
  if (!out) throw Failure("no se pudo escribir " + to.string());
}

// A running server keeps the store open (in WAL mode every connection holds
// a shared lock on the file), so an exclusive lock is refused while it runs.
void ensure_not_in_use(const fs::path& db_file) {
  if (!fs::exists(db_file)) return;
  Db db(db_file, SQLITE_OPEN_READWRITE);
  sqlite3_busy_timeout(db.handle, 0);
  char* error = nullptr;
  const int rc = sqlite3_exec(db.handle, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; ROLLBACK;", nullptr,
                              nullptr, &error);
  sqlite3_free(error);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    throw Failure("orbia-server está en marcha con estos datos; deténgalo antes de restaurar");
}

void move_if_there(const fs::path& from, const fs::path& to) {
  if (!fs::exists(from)) return;
  fs::create_directories(to.parent_path());
  fs::rename(from, to);
}

}  // namespace

int backup_store(const api::Config& config, const fs::path& file) {
  const fs::path target = fs::absolute(file);
  const fs::path partial = target.string() + ".part";
  try {
    WorkDir work(config.data_dir, "backup-en-curso");
    const fs::path db_copy = work.path / kDatabaseEntry;
    online_copy(config.database_file(), db_copy);
    const int version = check_copy(db_copy);

    const auto files = site_files(config.site_files_dir());
    for (const auto& rel : files) {
      std::error_code gone;
      if (!fs::exists(config.site_files_dir() / rel, gone)) continue;  // deleted meanwhile
      freeze(config.site_files_dir() / rel, work.path / "site" / rel);
    }

    int err = 0;
    fs::remove(partial);
    zip_t* z = zip_open(partial.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!z) {
      zip_error_t e;
      zip_error_init_with_code(&e, err);
      const std::string why = zip_error_strerror(&e);
      zip_error_fini(&e);
      throw Failure("no se pudo crear " + partial.string() + ": " + why);
    }
    auto add_file = [&](const std::string& name, const fs::path& from) {
      zip_source_t* src = zip_source_file(z, from.c_str(), 0, -1);
      if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
        if (src) zip_source_free(src);
        zip_discard(z);
        throw Failure("no se pudo añadir " + name + " a la copia");
      }
    };
    std::size_t added = 0;
    add_file(kDatabaseEntry, db_copy);
    for (const auto& rel : files) {
      const auto frozen = work.path / "site" / rel;
      if (!fs::exists(frozen)) continue;
      add_file(kSitePrefix + rel.generic_string(), frozen);
      ++added;
    }
    const std::string manifest = nlohmann::json{
        {"programa", "orbia-server"},
        {"esquema", version},
        {"creada", now_text()},
        {"archivos", added}}.dump(2);
    zip_source_t* m = zip_source_buffer(z, manifest.data(), manifest.size(), 0);
    if (!m || zip_file_add(z, kManifestEntry, m, ZIP_FL_ENC_UTF_8) < 0) {
      if (m) zip_source_free(m);
      zip_discard(z);
      throw Failure("no se pudo escribir el índice de la copia");
    }
    if (zip_close(z) < 0) {
      const std::string why = zip_strerror(z);
      zip_discard(z);
      throw Failure("no se pudo terminar " + partial.string() + ": " + why);
    }
    // Read back before it takes the final name: every entry there, every
    // CRC sound.
    z = zip_open(partial.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) throw Failure("la copia escrita no se puede leer");
    const bool complete = zip_get_num_entries(z, 0) == static_cast<zip_int64_t>(added + 2);
    zip_close(z);
    if (!complete) throw Failure("la copia escrita está incompleta");
    fs::rename(partial, target);
    std::cout << "Copia de seguridad lista: " << target.string() << " (esquema " << version << ", " << added
              << " archivos subidos).\n";
    return 0;
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(partial, ec);
    std::cerr << "No se hizo la copia de seguridad: " << e.what() << ".\n";
    return 1;
  }
}

int restore_store(const api::Config& config, const fs::path& file) {
  try {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z)
      throw Failure("el archivo " + file.string() +
                    " no es una copia de seguridad legible (ZIP dañado o ausente)");
    std::unique_ptr<zip_t, int (*)(zip_t*)> holder(z, zip_close);
    fs::create_directories(config.data_dir);
    WorkDir work(config.data_dir, "restauracion-en-curso");
    bool has_db = false, has_manifest = false;
    const auto entries = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
      const char* raw_name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
      if (!raw_name || !*raw_name) throw Failure("la copia está dañada (una entrada sin nombre)");
      const std::string name = raw_name;
      if (name == kDatabaseEntry) {
        extract(z, i, work.path / kDatabaseEntry);
        has_db = true;
      } else if (name == kManifestEntry) {
        has_manifest = true;
      } else if (name.rfind(kSitePrefix, 0) == 0 && name.back() != '/') {
        const auto to = safe_entry(name, work.path);
        if (!to) throw Failure("la copia contiene una ruta no admitida: " + name);
        extract(z, i, *to);
      } else if (name.back() != '/') {
        throw Failure("la copia contiene un archivo inesperado: " + name);
      }
    }
    if (!has_db || !has_manifest) throw Failure("el archivo no es una copia de seguridad de orbia-server");
    const int version = check_copy(work.path / kDatabaseEntry);

    ensure_not_in_use(config.database_file());
    // Only now is anything current touched: it is moved aside whole.
    const fs::path aside = config.data_dir / ("antes-de-restaurar-" + std::to_string(std::time(nullptr)));
    const fs::path db = config.database_file();
    for (const char* suffix : {"", "-wal", "-shm"})
      move_if_there(fs::path(db.string() + suffix), aside / (db.filename().string() + suffix));
    move_if_there(config.site_files_dir(), aside / "site");
    fs::rename(work.path / kDatabaseEntry, db);
    if (fs::exists(work.path / "site"))
      fs::rename(work.path / "site", config.site_files_dir());
    else
      fs::create_directories(config.site_files_dir());
    std::cout << "Copia restaurada (esquema " << version << "). Los datos anteriores quedaron en "
              << aside.string() << ".\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "No se restauró la copia: " << e.what() << ". Los datos actuales no se tocaron.\n";
    return 1;
  }
}

}  // namespace orbia::app
