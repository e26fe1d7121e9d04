/*
 * Keeps each file as a PostgreSQL large object, with a row in `archivos` that ties its path to the
 * object's id, size and creation time. Storing and removing change the row and the object in one
 * transaction, so neither is left without the other. Reading looks up the id and streams the
 * object through one buffer, while find and list need the rows alone.
 */
#include "postgresql/pg_files.h"

#include <libpq/libpq-fs.h>

#include "clock.h"

namespace orbia::store::pg {

namespace {

// Large objects travel in pieces of this size either way.
constexpr std::size_t kPiece = 256 * 1024;

// Reads the connection's current libpq error text, so it must be called before anything else uses
// the connection.
[[noreturn]] void lo_fail(Connection& c, const char* what) {
  throw DatabaseError(std::string("postgresql ") + what + ": " + PQerrorMessage(c.handle()), "",
                      !c.healthy());
}

}  // namespace

void LargeFiles::put(const std::string& path, std::string_view bytes) {
  transaction(
      pool_,
      [&](Connection& c) {
        const Oid oid = lo_creat(c.handle(), INV_READ | INV_WRITE);
        if (oid == InvalidOid) lo_fail(c, "lo_creat");
        const int fd = lo_open(c.handle(), oid, INV_WRITE);
        if (fd < 0) lo_fail(c, "lo_open");
        // A 600 KiB file goes out as pieces of 256, 256 and 88 KiB. Empty input writes no piece
        // but still gets its object and row.
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
          const auto piece = bytes.substr(at, kPiece);
          if (lo_write(c.handle(), fd, piece.data(), piece.size()) != static_cast<int>(piece.size()))
            lo_fail(c, "lo_write");
        }
        if (lo_close(c.handle(), fd) != 0) lo_fail(c, "lo_close");
        c.query("INSERT INTO archivos (ruta, objeto, bytes, creado) VALUES ($1, $2, $3, $4)", path,
                static_cast<std::int64_t>(oid), static_cast<std::int64_t>(bytes.size()), unix_now());
      },
      Isolation::ReadCommitted);
}

std::optional<LargeFiles::Info> LargeFiles::find(const std::string& path) {
  return with_connection(pool_, [&](Connection& c) -> std::optional<Info> {
    auto r = c.query("SELECT bytes, creado FROM archivos WHERE ruta = $1", path);
    if (r.empty()) return std::nullopt;
    return Info{r.first().int64(0), r.first().int64(1)};
  });
}

bool LargeFiles::read(const std::string& path, const std::function<bool(std::string_view)>& sink) {
  // Once only, not through transaction(): a second attempt would hand
  // `sink` the first pieces again.
  auto conn = pool_.acquire();
  Connection& c = *conn;
  // A large object descriptor is valid only until its transaction ends, so the lookup and all the
  // reads share this one.
  c.script("BEGIN ISOLATION LEVEL READ COMMITTED");
  try {
    auto r = c.query("SELECT objeto FROM archivos WHERE ruta = $1", path);
    if (r.empty()) {
      c.script("COMMIT");
      return false;
    }
    const auto oid = static_cast<Oid>(r.first().int64(0));
    const int fd = lo_open(c.handle(), oid, INV_READ);
    if (fd < 0) lo_fail(c, "lo_open");
    // One buffer serves every piece: what `sink` is given is overwritten by the next read, so it
    // must copy whatever it keeps.
    std::string piece(kPiece, '\0');
    for (;;) {
      const int n = lo_read(c.handle(), fd, piece.data(), piece.size());
      if (n < 0) lo_fail(c, "lo_read");
      if (n == 0) break;
      // Stopping early still commits and returns true: true means that the file was found, not
      // that all of it was delivered.
      if (!sink(std::string_view(piece.data(), static_cast<std::size_t>(n)))) break;
    }
    lo_close(c.handle(), fd);
    c.script("COMMIT");
    return true;
  } catch (...) {
    // A failed ROLLBACK is swallowed so that the caller gets the first error.
    if (c.healthy()) {
      try {
        c.script("ROLLBACK");
      } catch (...) {
      }
    }
    throw;
  }
}

bool LargeFiles::remove(const std::string& path) {
  return transaction(
      pool_,
      [&](Connection& c) {
        // Deleting the row does not delete the object it points to, so RETURNING hands over the id
        // for lo_unlink.
        auto r = c.query("DELETE FROM archivos WHERE ruta = $1 RETURNING objeto", path);
        if (r.empty()) return false;
        c.query("SELECT lo_unlink($1::oid)", r.first().int64(0));
        return true;
      },
      Isolation::ReadCommitted);
}

std::vector<std::pair<std::string, LargeFiles::Info>> LargeFiles::list(const std::string& prefix) {
  return with_connection(pool_, [&](Connection& c) {
    std::vector<std::pair<std::string, Info>> out;
    // starts_with rather than LIKE: a prefix is matched literally.
    for (auto row : c.query(
             "SELECT ruta, bytes, creado FROM archivos WHERE starts_with(ruta, $1) ORDER BY ruta", prefix))
      out.push_back({row.text(0), Info{row.int64(1), row.int64(2)}});
    return out;
  });
}

}  // namespace orbia::store::pg
