// migrate-store: copies a SQLite deployment (its rows and its uploaded
// files) into an empty PostgreSQL database, then reads both back and
// compares them row by row and file by file.
#include "migrate_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_store.h"
#include "migration_list.h"
#include "postgresql/migrations.h"
#include "postgresql/pg_files.h"
#include "postgresql/pg_store.h"
#include "sqlite/migrations.h"
#include "sqlite_store.h"

namespace orbia::app {

namespace {

namespace fs = std::filesystem;
using store::pg::Connection;

// Every table with the data of a deployment, parents before children.
// PostgreSQL's own bookkeeping (schema version, generation, file table) is
// not copied: the target has its own.
const char* const kTables[] = {
    "usuarios",
    "sesiones",
    "laboratorios",
    "promociones",
    "reportes",
    "notificaciones",
    "actualizaciones",
    "soportes",
    "sedes",
    "dispositivos",
    "presencia",
    "intervenciones",
    "recordatorios",
    "promocion_destinos",
    "recordatorio_destinos",
    "ajustes",
    "comandos",
    "mensajes",
    "recibos",
    "impresiones_hora",
    "impresiones_dia",
    "impresiones_equipo_dia",
    "impresiones_equipos",
    "impresiones_promociones",
    "impresiones_lotes",
    "enlace_revisiones",
    "enlace_fallos",
};

struct MigrateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Column {
  std::string name;
  std::string type;  // PostgreSQL's data_type
};

// The target's columns of a table, in order, without those it fills itself
// (the insertion order of commands). Names come from this program's own
// schema and are checked to be plain identifiers before any SQL holds them.
std::vector<Column> target_columns(Connection& c, const std::string& table) {
  std::vector<Column> out;
  for (auto row :
       c.query("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = "
               "current_schema() "
               "AND table_name = $1 AND (is_identity = 'NO' OR identity_generation = 'BY DEFAULT') "
               "ORDER BY ordinal_position",
               table)) {
    const std::string name = row.text(0);
    for (char ch : name)
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
        throw MigrateError("nombre de columna inesperado en " + table);
    out.push_back({name, row.text(1)});
  }
  if (out.empty()) throw MigrateError("la base de destino no tiene la tabla " + table);
  return out;
}

std::string joined(const std::vector<Column>& cols, const std::string& prefix = "") {
  std::string out;
  for (const auto& col : cols) out += (out.empty() ? "" : ", ") + prefix + col.name;
  return out;
}

// The primary key's columns, for reading both sides in the same order
// (text keys in byte order, as SQLite sorts them, whatever the database's
// collation).
std::pair<std::string, std::string> key_order(Connection& c, const std::string& table,
                                              const std::vector<Column>& cols) {
  std::string pg, lite;
  for (auto row : c.query("SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
                          "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = $1::regclass AND i.indisprimary "
                          "ORDER BY array_position(i.indkey, a.attnum)",
                          table)) {
    const auto name = row.text(0);
    const auto col = std::find_if(cols.begin(), cols.end(), [&](const Column& x) { return x.name == name; });
    if (col == cols.end()) throw MigrateError(table + ": clave inesperada");
    pg += (pg.empty() ? " ORDER BY " : ", ") + col->name + (col->type == "text" ? " COLLATE \"C\"" : "");
    lite += (lite.empty() ? " ORDER BY " : ", ") + col->name;
  }
  // A table without a key (the targets) in the order of all its columns;
  // SQLite puts NULL first.
  if (pg.empty()) {
    for (const auto& col : cols) {
      pg += (pg.empty() ? " ORDER BY " : ", ") + col.name + (col.type == "text" ? " COLLATE \"C\"" : "") +
            " NULLS FIRST";
      lite += (lite.empty() ? " ORDER BY " : ", ") + col.name;
    }
  }
  return {pg, lite};
}

class SqliteReader {
 public:
  explicit SqliteReader(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw MigrateError("no se puede abrir " + file.string() + ": " + sqlite3_errmsg(db_));
  }
  ~SqliteReader() { sqlite3_close(db_); }
  sqlite3* db() { return db_; }

  // Runs `sql` (built from checked names only) and hands each row over.
  template <typename F>
  void each(const std::string& sql, F&& row) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw MigrateError(std::string("SQLite: ") + sqlite3_errmsg(db_));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw MigrateError(std::string("SQLite: ") + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

// One value of a SQLite row as the target stores it.
std::optional<std::string> sqlite_value(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

bool same_value(const Column& col, const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  if (col.type == "double precision") return std::stod(*a) == std::stod(*b);
  return *a == *b;
}

std::string shown(const std::optional<std::string>& v) {
  if (!v) return "NULL";
  return v->size() > 60 ? v->substr(0, 60) + "…" : *v;
}

// Copies a table's rows in the caller's transaction; answers how many.
std::int64_t copy_rows(SqliteReader& src, Connection& c, const std::string& table,
                       const std::vector<Column>& cols) {
  std::string sql = "INSERT INTO " + table + " (" + joined(cols) + ") VALUES (";
  for (std::size_t i = 0; i < cols.size(); ++i) sql += (i ? ", $" : "$") + std::to_string(i + 1);
  sql += ")";
  std::int64_t n = 0;
  src.each("SELECT " + joined(cols) + " FROM " + table, [&](sqlite3_stmt* st) {
    store::pg::Params p;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      auto v = sqlite_value(st, static_cast<int>(i));
      if (!v)
        p.add(std::nullopt);
      else if (cols[i].type == "bytea")
        p.add(store::pg::Bytes{*v});
      else
        p.add(*v);
    }
    c.run(sql.c_str(), p);
    ++n;
  });
  return n;
}

// Reads both sides in key order and compares every value; throws at the
// first difference, naming it.
void check_rows(SqliteReader& src, Connection& c, const std::string& table, const std::vector<Column>& cols,
                std::int64_t copied) {
  const auto [pg_order, lite_order] = key_order(c, table, cols);
  // bytea compared as hexadecimal text on both sides.
  std::string select = "SELECT ", lite_select = "SELECT ";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const std::string sep = i ? ", " : "";
    const bool bytes = cols[i].type == "bytea";
    select += sep + (bytes ? "encode(" + cols[i].name + ", 'hex')" : cols[i].name);
    lite_select += sep + (bytes ? "lower(hex(" + cols[i].name + "))" : cols[i].name);
  }
  // The target's rows through a cursor, a batch at a time: a year of
  // impressions is not held in memory at once.
  c.script("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  c.run(("DECLARE orbia_check NO SCROLL CURSOR FOR " + select + " FROM " + table + pg_order).c_str(), {});
  std::optional<store::pg::Result> batch;
  int in_batch = 0;
  auto next_target = [&]() -> std::optional<store::pg::Row> {
    if (!batch || in_batch == batch->rows()) {
      batch.emplace(c.run("FETCH 5000 FROM orbia_check", {}));
      in_batch = 0;
      if (batch->empty()) return std::nullopt;
    }
    return batch->row(in_batch++);
  };
  std::int64_t row = 0;
  src.each(lite_select + " FROM " + table + lite_order, [&](sqlite3_stmt* st) {
    const auto target = next_target();
    if (!target) throw MigrateError(table + ": faltan filas en PostgreSQL (hay " + std::to_string(row) + ")");
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const auto a = sqlite_value(st, static_cast<int>(i));
      const auto b = target->opt_text(static_cast<int>(i));
      if (!same_value(cols[i], a, b))
        throw MigrateError(table + ", fila " + std::to_string(row + 1) + ", columna " + cols[i].name +
                           ": SQLite tiene " + shown(a) + " y PostgreSQL " + shown(b));
    }
    ++row;
  });
  const bool more_in_target = next_target().has_value();
  c.script("COMMIT");
  if (more_in_target)
    throw MigrateError(table + ": PostgreSQL tiene más filas que SQLite (" + std::to_string(row) + ")");
  if (row != copied)
    throw MigrateError(table + ": " + std::to_string(copied) + " filas copiadas, pero SQLite tiene " +
                       std::to_string(row));
}

// Identity columns continue after the copied ids.
void advance_sequences(Connection& c) {
  for (auto row : c.query("SELECT table_name, column_name FROM information_schema.columns WHERE table_schema "
                          "= current_schema() "
                          "AND is_identity = 'YES' AND identity_generation = 'BY DEFAULT'")) {
    const std::string table = row.text(0), column = row.text(1);
    for (const auto& name : {table, column})
      for (char ch : name)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
          throw MigrateError("nombre inesperado en la base de destino");
    c.run(("SELECT setval(pg_get_serial_sequence($1, $2), GREATEST((SELECT MAX(" + column + ") FROM " +
           table + "), 1), (SELECT MAX(" + column + ") FROM " + table + ") IS NOT NULL)")
              .c_str(),
          [&] {
            store::pg::Params p;
            p.add(table);
            p.add(column);
            return p;
          }());
  }
}

// A file mapped read-only (uploads are copied in pieces from the mapping).
class Mapped {
 public:
  explicit Mapped(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw MigrateError("no se puede leer " + file.string());
    struct stat st {};
    ::fstat(fd_, &st);
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
      if (data_ == MAP_FAILED) throw MigrateError("no se puede leer " + file.string());
      ::madvise(data_, size_, MADV_SEQUENTIAL);
    }
  }
  ~Mapped() {
    if (data_ && data_ != MAP_FAILED) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The stored copy's bytes are those of the file, piece by piece.
bool same_file(store::pg::LargeFiles& files, const std::string& path, std::string_view bytes) {
  std::size_t at = 0;
  bool same = true;
  const bool found = files.read(path, [&](std::string_view piece) {
    if (bytes.substr(at, piece.size()) != piece) same = false;
    at += piece.size();
    return same;
  });
  return found && same && at == bytes.size();
}

struct FileCount {
  std::int64_t files = 0;
  std::uint64_t bytes = 0;
};

FileCount copy_files(const fs::path& site_dir, store::pg::Pool& pool) {
  store::pg::LargeFiles files(pool);
  FileCount count;
  const std::pair<api::FileArea, fs::path> areas[] = {
      {api::FileArea::Promotions, site_dir / api::FileStore::prefix(api::FileArea::Promotions)},
      {api::FileArea::Broadcast, site_dir / "api" / api::FileStore::prefix(api::FileArea::Broadcast)},
      {api::FileArea::Tickets, site_dir / "api" / api::FileStore::prefix(api::FileArea::Tickets)},
      {api::FileArea::Releases, site_dir / "api" / api::FileStore::prefix(api::FileArea::Releases)}};
  for (const auto& [area, dir] : areas) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      // Only finished files of this server's naming: partial writes stay behind.
      if (api::FileStore::valid_name(name) && entry.is_regular_file()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string path = std::string(api::FileStore::prefix(area)) + name;
      Mapped file(dir / name);
      const auto existing = files.find(path);
      // A copy cut short earlier is replaced; one that is whole is kept.
      if (existing && !same_file(files, path, file.bytes())) files.remove(path);
      if (!existing || !files.find(path)) files.put(path, file.bytes());
      if (!same_file(files, path, file.bytes()))
        throw MigrateError("el archivo " + path + " no coincide tras copiarlo");
      ++count.files;
      count.bytes += file.bytes().size();
    }
  }
  return count;
}

// The URL without its password, for messages.
std::string without_password(const std::string& url) {
  const auto scheme = url.find("://");
  const auto at = url.find('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) return url;
  const auto colon = url.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + ":***" + url.substr(at);
}

}  // namespace

int migrate_store(const std::vector<std::string>& words) {
  std::string from, to;
  for (std::size_t i = 1; i < words.size(); ++i) {
    auto value = [&](const std::string& flag) -> std::optional<std::string> {
      if (words[i] == flag && i + 1 < words.size()) return words[++i];
      if (words[i].rfind(flag + "=", 0) == 0) return words[i].substr(flag.size() + 1);
      return std::nullopt;
    };
    if (auto v = value("--from")) {
      from = *v;
    } else if (auto t = value("--to")) {
      to = *t;
    } else {
      std::cerr << "migrate-store: argumento desconocido: " << words[i] << "\n";
      return 2;
    }
  }
  if (from.rfind("sqlite:", 0) != 0 || to.rfind("postgresql:", 0) != 0 || from.size() <= 7 ||
      to.size() <= 11) {
    std::cerr << "migrate-store necesita --from sqlite:RUTA (el archivo orbia.db o su carpeta de datos) y "
                 "--to postgresql:URL (una base de datos vacía)\n";
    return 2;
  }
  fs::path db_file = from.substr(7);
  if (fs::is_directory(db_file)) db_file /= "orbia.db";
  // "postgresql:postgresql://..." and "postgresql://..." both name the URL.
  std::string url = to.rfind("postgresql://", 0) == 0 ? to : to.substr(11);
  if (!fs::is_regular_file(db_file)) {
    std::cerr << "No existe el almacén SQLite " << db_file.string() << ".\n";
    return 1;
  }
  const fs::path site_dir = db_file.parent_path() / "site";

  try {
    {
      // Brought to this program's schema first (the server does so at start).
      store::SqliteStore upgrade(db_file, {});
    }
    SqliteReader src(db_file);
    std::cout << "Copiando " << db_file.string() << " a " << without_password(url) << "…\n";
    store::PostgresOptions options;
    options.connections = 2;
    store::PostgresStore target(url, options);  // creates the schema in an empty database
    auto& pool = target.pool();
    {
      auto conn = pool.acquire();
      for (const char* table : kTables) {
        auto r = conn->run(("SELECT EXISTS (SELECT 1 FROM " + std::string(table) + ")").c_str(), {});
        if (r.first().text(0) == "t") {
          std::cerr << "La base de datos de destino ya tiene datos (tabla " << table
                    << "); migrate-store solo copia a una base vacía.\n";
          return 1;
        }
      }
    }

    const auto copied_files = copy_files(site_dir, pool);
    std::cout << "  archivos: " << copied_files.files << " copiados y comprobados ("
              << (copied_files.bytes + 1024 * 1024 - 1) / (1024 * 1024) << " MiB)\n";

    std::map<std::string, std::int64_t> counts;
    store::pg::transaction(pool, [&](Connection& c) {
      counts.clear();
      for (const char* table : kTables) counts[table] = copy_rows(src, c, table, target_columns(c, table));
      advance_sequences(c);
      store::pg::bump_generation(c);
    });
    auto conn = pool.acquire();
    for (const char* table : kTables) {
      check_rows(src, *conn, table, target_columns(*conn, table), counts[table]);
      std::cout << "  " << table << ": " << counts[table] << " filas copiadas y comprobadas\n";
    }
    std::cout
        << "Copia terminada y comprobada. Para usarla, configure store = \"postgresql\" y postgresql_url "
           "(ORBIA_STORE=postgresql, ORBIA_POSTGRESQL_URL) en cada servidor.\n";
    return 0;
  } catch (const MigrateError& e) {
    std::cerr << "La copia no se completó: " << e.what() << "\n";
    return 1;
  } catch (const store::pg::DatabaseError& e) {
    std::cerr << "La copia no se completó: error de PostgreSQL: " << e.what() << "\n";
    return 1;
  } catch (const store::sqlite::DatabaseError& e) {
    std::cerr << "La copia no se completó: error de SQLite: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace orbia::app
