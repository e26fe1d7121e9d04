#include "database.h"

#include "common/metrics.h"

namespace orbia::store::sqlite {

Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

static void check_bind(Connection* conn, int rc) {
  if (rc != SQLITE_OK) conn->fail("bind", rc);
}

Statement& Statement::bind(int index, std::int64_t v) {
  check_bind(conn_, sqlite3_bind_int64(stmt_, index, v));
  return *this;
}

Statement& Statement::bind(int index, double v) {
  check_bind(conn_, sqlite3_bind_double(stmt_, index, v));
  return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
  check_bind(conn_, sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, Blob v) {
  check_bind(conn_, sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

std::string_view Statement::blob(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

Statement& Statement::bind_null(int index) {
  check_bind(conn_, sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  conn_->fail("step", rc);
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

Connection::Connection(const std::filesystem::path& file) {
  int rc = sqlite3_open_v2(file.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("cannot open " + file.string() + ": " + msg, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 10000);
  // WAL lets readers run beside the writer; FULL makes every acknowledged
  // commit survive a power cut, not only a crash of this process.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
  exec("PRAGMA trusted_schema=OFF");
}

Connection::~Connection() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Statement Connection::prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return Statement(*this, it->second);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) fail("prepare", rc);
  cache_.emplace(sql, stmt);
  return Statement(*this, stmt);
}

void Connection::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DatabaseError(std::string("exec: ") + msg, rc);
  }
}

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

void Connection::fail(const char* context, int rc) {
  // A constraint refusal is an answer (a taken name, say), not a fault.
  if ((rc & 0xff) != SQLITE_CONSTRAINT)
    metrics::global().store_errors.fetch_add(1, std::memory_order_relaxed);
  throw DatabaseError(std::string("sqlite ") + context + ": " + sqlite3_errmsg(db_), rc);
}

namespace {
// The level cannot change inside a transaction: it is set before BEGIN and
// put back after the end.
constexpr const char* kRelaxed = "PRAGMA synchronous=NORMAL";
constexpr const char* kDurable = "PRAGMA synchronous=FULL";
}  // namespace

Transaction::Transaction(Connection& conn, Durability durability)
    : conn_(conn), relaxed_(durability == Durability::ProcessCrash) {
  if (relaxed_) conn_.exec(kRelaxed);
  try {
    conn_.exec("BEGIN IMMEDIATE");
  } catch (...) {
    if (relaxed_) conn_.exec(kDurable);
    throw;
  }
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    conn_.exec("ROLLBACK");
  } catch (...) {
  }
  try {
    if (relaxed_) conn_.exec(kDurable);
  } catch (...) {
  }
}

ReadSnapshot::ReadSnapshot(Connection& conn) : conn_(conn) { conn_.exec("BEGIN DEFERRED"); }

ReadSnapshot::~ReadSnapshot() {
  try {
    conn_.exec("COMMIT");
  } catch (...) {
  }
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  done_ = true;
  // The pooled connection goes back as every other one is: FULL.
  if (relaxed_) conn_.exec(kDurable);
}

}  // namespace orbia::store::sqlite
