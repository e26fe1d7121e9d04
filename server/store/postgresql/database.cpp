/*
 * Carries typed values to libpq and reads the rows that come back. Params keeps each value as text
 * or raw bytes, Connection::run prepares the SQL once and executes it with them, and Row decodes
 * the answer's text. Errors from run and script end in fail, whose DatabaseError says whether the
 * connection was lost; transaction and with_connection decide from that whether to run the work
 * again.
 */
#include "database.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace orbia::store::pg {

void Params::add(double v) {
  char buf[40];
  // Seventeen significant digits bring any finite double back unchanged.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  text(buf);
}

void Params::text(std::string v) {
  lengths_.push_back(static_cast<int>(v.size()));
  formats_.push_back(0);
  values_.emplace_back(std::move(v));
}

void Params::add(Bytes b) {
  lengths_.push_back(static_cast<int>(b.bytes.size()));
  // Format 1 is binary: the bytes travel unescaped, and libpq needs their length because they may
  // hold zeros.
  formats_.push_back(1);
  values_.emplace_back(std::string(b.bytes));
}

void Params::add(const std::vector<std::string>& items) {
  std::string v = "{";
  for (const auto& item : items) {
    if (v.size() > 1) v += ',';
    v += '"';
    for (char ch : item) {
      // Within quotes just these two characters need a backslash: a"b becomes {"a\"b"}. The quotes
      // also keep an empty string, a comma or the word NULL as plain content; an empty list gives
      // {}.
      if (ch == '"' || ch == '\\') v += '\\';
      v += ch;
    }
    v += '"';
  }
  v += '}';
  text(std::move(v));
}

void Params::null() {
  lengths_.push_back(0);
  formats_.push_back(0);
  values_.emplace_back(std::nullopt);
}

std::vector<const char*> Params::pointers() const {
  std::vector<const char*> out;
  out.reserve(values_.size());
  // These point into values_, so the Params must stay alive and unchanged until the statement has
  // run.
  for (const auto& v : values_) out.push_back(v ? v->data() : nullptr);
  return out;
}

bool Row::is_null(int col) const { return PQgetisnull(r_->get(), row_, col) != 0; }

std::int64_t Row::int64(int col) const {
  // NULL reads as 0 here; opt_int64 tells the two apart.
  if (is_null(col)) return 0;
  return std::strtoll(PQgetvalue(r_->get(), row_, col), nullptr, 10);
}

double Row::real(int col) const {
  if (is_null(col)) return 0;
  return std::strtod(PQgetvalue(r_->get(), row_, col), nullptr);
}

std::string Row::text(int col) const {
  if (is_null(col)) return {};
  return std::string(PQgetvalue(r_->get(), row_, col),
                     static_cast<std::size_t>(PQgetlength(r_->get(), row_, col)));
}

std::optional<std::string> Row::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Row::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::string Row::bytes(int col) const {
  if (is_null(col)) return {};
  std::size_t n = 0;
  unsigned char* raw =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_->get(), row_, col)), &n);
  if (!raw) throw DatabaseError("cannot decode a bytea value", "", false);
  std::string out(reinterpret_cast<const char*>(raw), n);
  PQfreemem(raw);
  return out;
}

std::int64_t Result::affected() const {
  const char* n = PQcmdTuples(r_.get());
  return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

Connection::Connection(const std::string& url) {
  conn_ = PQconnectdb(url.c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    // libpq hands back an object even when connecting fails, and the destructor does not run after
    // a throwing constructor, so it is freed here, once its message is copied.
    PQfinish(conn_);
    conn_ = nullptr;
    throw DatabaseError("cannot connect to PostgreSQL: " + msg, "08001", true);
  }
  // Notices (such as "relation already exists, skipping") are not errors.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  // Times and text as this program expects them, whatever the server's defaults.
  script("SET client_encoding = 'UTF8'; SET TIME ZONE 'UTC'");
}

Connection::~Connection() { PQfinish(conn_); }

void Connection::fail(const char* context, PGresult* r) {
  std::string state;
  std::string msg;
  if (r) {
    if (const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE)) state = s;
    if (const char* m = PQresultErrorMessage(r)) msg = m;
    // State and message were copied first because they point into r, which this method owns and
    // frees.
    PQclear(r);
  }
  if (msg.empty()) msg = PQerrorMessage(conn_);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  // Class 08 is connection trouble, and 57P01 to 57P03 mean a server shutting down, crashing or
  // not yet accepting: these count as lost even while libpq still reports the connection as open.
  const bool lost = PQstatus(conn_) != CONNECTION_OK || state.rfind("08", 0) == 0 || state == "57P01" ||
                    state == "57P02" || state == "57P03";
  throw DatabaseError(std::string("postgresql ") + context + ": " + msg, state, lost);
}

Result Connection::run(const char* sql, const Params& params) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    // Names run s1, s2 and so on. A statement enters the map only once prepared, so a failed one
    // leaves its name free for the next.
    const std::string name = "s" + std::to_string(prepared_.size() + 1);
    PGresult* r = PQprepare(conn_, name.c_str(), sql, 0, nullptr);
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) fail("prepare", r);
    PQclear(r);
    it = prepared_.emplace(sql, name).first;
  }
  const auto values = params.pointers();
  PGresult* r = PQexecPrepared(conn_, it->second.c_str(), params.size(), values.data(), params.lengths(),
                               params.formats(), 0);
  const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("query", r);
  return Result(r);
}

void Connection::script(const char* sql) {
  PGresult* r = PQexec(conn_, sql);
  const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("exec", r);
  PQclear(r);
}

void retry_pause(int attempt) {
  thread_local std::minstd_rand random{std::random_device{}()};
  // attempt starts at 1: the first pause is 1 to 5 ms, and from the twentieth on 1 to 100 ms.
  const int most_ms = std::min(5 * attempt, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % most_ms));
}

}  // namespace orbia::store::pg
