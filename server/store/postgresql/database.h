// A small RAII layer over libpq: connections from a bounded pool, statements
// prepared once per connection with every value sent as a parameter (the SQL
// text is always a constant of this program), results read by row and
// column, and transactions that are retried when PostgreSQL reports that a
// concurrent one got in the way.
#pragma once

#include <libpq-fe.h>

#include "connection_pool.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orbia::store::pg {

class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& what, std::string sqlstate, bool connection_lost)
      : std::runtime_error(what), sqlstate_(std::move(sqlstate)), connection_lost_(connection_lost) {}
  const std::string& sqlstate() const { return sqlstate_; }
  bool is_unique_violation() const { return sqlstate_ == "23505"; }
  // Serialization failure or deadlock: the transaction may simply run again.
  bool is_retryable() const { return sqlstate_ == "40001" || sqlstate_ == "40P01"; }
  bool connection_lost() const { return connection_lost_; }

 private:
  std::string sqlstate_;
  bool connection_lost_;
};

// Bytes sent and read as bytea rather than text.
struct Bytes {
  std::string_view bytes;
};

// Parameter values in libpq's form: text (numbers printed exactly), or
// binary for bytea; NULL as no value.
class Params {
 public:
  void add(std::int64_t v) { text(std::to_string(v)); }
  void add(int v) { add(static_cast<std::int64_t>(v)); }
  void add(bool v) { add(static_cast<std::int64_t>(v ? 1 : 0)); }
  void add(double v);
  void add(std::string_view v) { text(std::string(v)); }
  void add(const std::string& v) { text(v); }
  void add(const char* v) { text(v); }
  void add(Bytes b);
  void add(std::nullopt_t) { null(); }
  // A text[] value (array literal, every element quoted).
  void add(const std::vector<std::string>& items);
  template <typename T>
  void add(const std::optional<T>& v) {
    if (v)
      add(*v);
    else
      null();
  }

  int size() const { return static_cast<int>(values_.size()); }
  std::vector<const char*> pointers() const;
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  void text(std::string v);
  void null();
  std::vector<std::optional<std::string>> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

class Result;

// One row of a result, read like the SQLite statement's columns.
class Row {
 public:
  Row(const Result& r, int row) : r_(&r), row_(row) {}
  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  // bytea columns (sent in text form by the server, decoded here).
  std::string bytes(int col) const;

 private:
  const Result* r_;
  int row_;
};

class Result {
 public:
  explicit Result(PGresult* r) : r_(r, &PQclear) {}
  int rows() const { return PQntuples(r_.get()); }
  bool empty() const { return rows() == 0; }
  Row row(int i) const { return Row(*this, i); }
  Row first() const { return Row(*this, 0); }
  // Rows changed by an INSERT, UPDATE or DELETE.
  std::int64_t affected() const;
  PGresult* get() const { return r_.get(); }

  class iterator {
   public:
    iterator(const Result* r, int i) : r_(r), i_(i) {}
    Row operator*() const { return Row(*r_, i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const Result* r_;
    int i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, rows()}; }

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> r_;
};

class Connection {
 public:
  explicit Connection(const std::string& url);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a constant statement with bound values; prepared on first use.
  template <typename... Args>
  Result query(const char* sql, const Args&... args) {
    Params p;
    (p.add(args), ...);
    return run(sql, p);
  }
  Result run(const char* sql, const Params& params);
  // Several statements without parameters (migrations, BEGIN, COMMIT).
  void script(const char* sql);
  bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }
  PGconn* handle() { return conn_; }

 private:
  [[noreturn]] void fail(const char* context, PGresult* r);
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
};

// Hands out connections (see ConnectionPool: one that lost its server is
// dropped with the idle ones, so the pool heals after PostgreSQL restarts).
class Pool : public ConnectionPool<Connection> {
 public:
  Pool(std::string url, std::size_t size)
      : ConnectionPool([this] { return std::make_unique<Connection>(url_); }, size), url_(std::move(url)) {}
  const std::string& url() const { return url_; }

 private:
  std::string url_;
};

// A random pause that grows with the attempt, so colliding writers part.
void retry_pause(int attempt);

// How a transaction keeps out of the way of concurrent ones.
//  Exclusive: operations that read, decide and write (the last administrator,
//    a release's version, the order of promotions) first lock one row every
//    such operation locks, so they run one at a time across every server, as
//    SQLite's single writer does, and then read what committed before.
//  ReadCommitted: batches of upserts that take the row locks they need
//    (receipts, presence, impressions, sessions), where many servers write
//    at once.
//  Snapshot: reads of several statements that must see one state.
enum class Isolation { Exclusive, ReadCommitted, Snapshot };

// Runs `work` in one transaction, committed when it returns and rolled back
// when it throws. A deadlock or serialization failure, or a lost connection
// before COMMIT was sent, runs it again from the start (on a fresh
// connection when the old one is gone, after a short random pause), so
// `work` must only touch the database and its own locals, and must refuse
// before it writes.
template <typename F>
auto transaction(Pool& pool, F&& work, Isolation level = Isolation::Exclusive)
    -> decltype(work(std::declval<Connection&>())) {
  constexpr int kAttempts = 20;
  for (int attempt = 1;; ++attempt) {
    auto conn = pool.acquire();
    bool committing = false;
    try {
      conn->script(level == Isolation::Snapshot ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"
                                                : "BEGIN ISOLATION LEVEL READ COMMITTED");
      if (level == Isolation::Exclusive) conn->script("SELECT 1 FROM orbia_escritura FOR UPDATE");
      if constexpr (std::is_void_v<decltype(work(*conn))>) {
        work(*conn);
        committing = true;
        conn->script("COMMIT");
        return;
      } else {
        auto out = work(*conn);
        committing = true;
        conn->script("COMMIT");
        return out;
      }
    } catch (const DatabaseError& e) {
      if (conn->healthy()) {
        try {
          conn->script("ROLLBACK");
        } catch (...) {
        }
      }
      const bool again = e.is_retryable() || (e.connection_lost() && !committing);
      if (!again || attempt == kAttempts) throw;
      retry_pause(attempt);
    } catch (...) {
      if (conn->healthy()) {
        try {
          conn->script("ROLLBACK");
        } catch (...) {
        }
      }
      throw;
    }
  }
}

// Runs `work` on a pooled connection outside a transaction, again on a
// fresh connection when the server went away under it: only for reads and
// writes that are safe to repeat.
template <typename F>
auto with_connection(Pool& pool, F&& work) -> decltype(work(std::declval<Connection&>())) {
  for (int attempt = 1;; ++attempt) {
    auto conn = pool.acquire();
    try {
      return work(*conn);
    } catch (const DatabaseError& e) {
      if (!e.connection_lost() || attempt == 3) throw;
    }
  }
}

}  // namespace orbia::store::pg
