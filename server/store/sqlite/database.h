// A small RAII layer over SQLite: connections from a bounded pool, prepared
// statements with typed binding (SQL text is always a constant of this
// program; values only ever travel as bound parameters), and transactions.
#pragma once

#include <sqlite3.h>

#include "connection_pool.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orbia::store::sqlite {

class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  bool is_constraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

 private:
  int code_;
};

struct Null {};
using Value = std::variant<Null, std::int64_t, double, std::string_view>;

class Connection;

// Bytes bound as a BLOB rather than text.
struct Blob {
  std::string_view bytes;
};

class Statement {
 public:
  Statement(Connection& conn, sqlite3_stmt* stmt) : conn_(&conn), stmt_(stmt) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, Blob v);
  Statement& bind_null(int index);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind_null(index);
  }

  // Binds every argument in order, starting at 1.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row; false when done.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  // Valid until the next step or the statement's end.
  std::string_view blob(int col) const;

 private:
  Connection* conn_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Prepared once per connection and reused.
  Statement prepare(const char* sql);
  void exec(const char* sql);
  std::int64_t last_insert_id() const;
  int changes() const;
  sqlite3* handle() { return db_; }
  // A file does not go away under its connection.
  bool healthy() const { return true; }
  [[noreturn]] void fail(const char* context, int rc);

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

// Hands out connections; at most `size` exist at once.
class Pool : public ConnectionPool<Connection> {
 public:
  Pool(std::filesystem::path file, std::size_t size)
      : ConnectionPool([file = std::move(file)] { return std::make_unique<Connection>(file); }, size) {}
};

// What a commit survives. Every connection commits with synchronous=FULL:
// once a request is answered, its change outlives a power cut. Batches the
// relay writes in the background (presence, delivery receipts), which
// nobody was told are stored and which trail what they record by a batch
// interval anyway, commit with NORMAL: under WAL that survives a crash of
// the process and keeps the file intact after a power cut, which may lose
// the last such batches, and it saves a flush of the log per batch.
enum class Durability { PowerCut, ProcessCrash };

// BEGIN IMMEDIATE for writers (so two writers never deadlock on upgrade),
// rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn, Durability durability = Durability::PowerCut);
  Transaction(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  bool relaxed_;
  bool done_ = false;
};

// A deferred transaction for reads that must see one state of the store
// across several statements; it takes no write lock.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& conn);
  ReadSnapshot(const ReadSnapshot&) = delete;
  ~ReadSnapshot();

 private:
  Connection& conn_;
};

}  // namespace orbia::store::sqlite
