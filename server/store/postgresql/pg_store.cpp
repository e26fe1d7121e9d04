// Accounts, sessions, settings and upkeep of the PostgreSQL store.
#include "postgresql/pg_store.h"

#include <algorithm>
#include <map>

#include "postgresql/migrations.h"
#include "row_readers.h"
#include "session_tokens.h"

namespace orbia::store {

using pg::Connection;
using pg::transaction;
using pg::with_connection;

namespace {
constexpr auto read_user = rows::user<pg::Row>;
}  // namespace

std::int64_t& pg::generation_bumped() {
  thread_local std::int64_t bumped = 0;
  return bumped;
}

void pg::bump_generation(Connection& conn) {
  generation_bumped() =
      conn.query("UPDATE generacion_promociones SET valor = valor + 1 RETURNING valor").first().int64(0);
}

PostgresStore::PostgresStore(const std::string& url, PostgresOptions options)
    : pool_(url, options.connections), options_(options) {
  pg::migrate(pool_);
  poll_generation();
  poller_ = std::thread([this] {
    std::unique_lock lock(poll_mutex_);
    while (!poll_wake_.wait_for(lock, options_.generation_poll, [this] { return stopping_; })) {
      lock.unlock();
      try {
        poll_generation();
      } catch (const std::exception&) {
        // The database is away: the list stays cached as it was until it is back.
      }
      lock.lock();
    }
  });
}

PostgresStore::~PostgresStore() {
  {
    std::lock_guard lock(poll_mutex_);
    stopping_ = true;
  }
  poll_wake_.notify_all();
  poller_.join();
}

void PostgresStore::poll_generation() {
  const auto value = with_connection(pool_, [](Connection& c) {
    return c.query("SELECT valor FROM generacion_promociones").first().int64(0);
  });
  if (raise_seen(value)) generation_.fetch_add(1);
}

std::optional<SessionIdentity> PostgresStore::resolve_session(std::string_view token) {
  if (token.empty() || token.size() > 256) return std::nullopt;
  const auto ttl = options_.session_ttl_seconds;
  return resolve_session_digest(token_digest(token), unix_now(), ttl, ttl / 2);
}

std::uint64_t PostgresStore::promotions_generation() const { return generation_.load(); }

std::int64_t PostgresStore::count_users() {
  return with_connection(
      pool_, [](Connection& c) { return c.query("SELECT count(*) FROM usuarios").first().int64(0); });
}

Outcome PostgresStore::create_user(std::string_view username, std::string_view password_hash,
                                   std::string_view role, Id* new_id) {
  return write([&](Connection& c) {
    if (!c.query("SELECT 1 FROM usuarios WHERE lower(username) = lower($1)", username).empty())
      return Outcome::Conflict;
    auto r = c.query(
        "INSERT INTO usuarios (username, password_hash, role, created_at) VALUES ($1, $2, $3, $4) RETURNING "
        "id",
        username, password_hash, role, unix_now());
    if (new_id) *new_id = r.first().int64(0);
    pg::bump_generation(c);
    write_due_audit(c);
    return Outcome::Done;
  });
}

std::optional<UserCredentials> PostgresStore::find_credentials(std::string_view username) {
  return with_connection(pool_, [&](Connection& c) -> std::optional<UserCredentials> {
    auto r = c.query(
        "SELECT id, username, role, created_at, version, password_hash FROM usuarios "
        "WHERE lower(username) = lower($1)",
        username);
    if (r.empty()) return std::nullopt;
    return UserCredentials{read_user(r.first()), r.first().text(5)};
  });
}

std::vector<User> PostgresStore::list_users() {
  return with_connection(pool_, [](Connection& c) {
    std::vector<User> out;
    for (auto row : c.query("SELECT id, username, role, created_at, version FROM usuarios ORDER BY id"))
      out.push_back(read_user(row));
    return out;
  });
}

std::optional<User> PostgresStore::find_user(Id id) {
  return with_connection(pool_, [&](Connection& c) -> std::optional<User> {
    auto r = c.query("SELECT id, username, role, created_at, version FROM usuarios WHERE id = $1", id);
    if (r.empty()) return std::nullopt;
    return read_user(r.first());
  });
}

Outcome PostgresStore::update_user(Id id, const UserChange& ch) {
  return write([&](Connection& c) {
    auto r = c.query("SELECT role, version FROM usuarios WHERE id = $1", id);
    if (r.empty()) return Outcome::NotFound;
    const std::string role = r.first().text(0);
    if (ch.expected_version && *ch.expected_version != r.first().int64(1)) return Outcome::Stale;
    if (ch.role && *ch.role != role && role == "administrador") {
      if (c.query("SELECT count(*) FROM usuarios WHERE role = 'administrador'").first().int64(0) <= 1)
        return Outcome::Refused;
    }
    if (ch.role) c.query("UPDATE usuarios SET role = $1 WHERE id = $2", *ch.role, id);
    if (ch.password_hash) {
      c.query("UPDATE usuarios SET password_hash = $1 WHERE id = $2", *ch.password_hash, id);
      c.query("DELETE FROM sesiones WHERE usuario_id = $1 AND token_digest IS DISTINCT FROM $2::text", id,
              ch.keep_session_digest);
    }
    c.query("UPDATE usuarios SET version = version + 1 WHERE id = $1", id);
    pg::bump_generation(c);
    write_due_audit(c);
    return Outcome::Done;
  });
}

DeleteUserResult PostgresStore::delete_user(Id target, Id requester) {
  using K = DeleteUserResult::Kind;
  if (target == requester) return {K::Self};
  return write([&](Connection& c) -> DeleteUserResult {
    auto r = c.query("SELECT role FROM usuarios WHERE id = $1", target);
    if (r.empty()) return {K::NotFound};
    if (r.first().text(0) == "administrador" &&
        c.query("SELECT count(*) FROM usuarios WHERE role = 'administrador'").first().int64(0) <= 1)
      return {K::LastAdmin};
    c.query("DELETE FROM usuarios WHERE id = $1", target);
    pg::bump_generation(c);
    write_due_audit(c);
    return {K::Deleted};
  });
}

void PostgresStore::create_session(Id user_id, std::string_view digest, std::int64_t expires_at) {
  transaction(
      pool_,
      [&](Connection& c) {
        const auto now = unix_now();
        // Expired sessions are swept here rather than by a timer of their own.
        c.query("DELETE FROM sesiones WHERE expires_at <= $1", now);
        c.query(
            "INSERT INTO sesiones (token_digest, usuario_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
            digest, user_id, now, expires_at);
        write_due_audit(c);
      },
      pg::Isolation::ReadCommitted);
}

std::optional<SessionIdentity> PostgresStore::resolve_session_digest(std::string_view digest,
                                                                     std::int64_t now, std::int64_t ttl,
                                                                     std::int64_t renew_below) {
  return with_connection(pool_, [&](Connection& c) -> std::optional<SessionIdentity> {
    auto r = c.query(
        "SELECT u.id, u.username, u.role, s.expires_at FROM sesiones s JOIN usuarios u ON u.id = "
        "s.usuario_id "
        "WHERE s.token_digest = $1",
        digest);
    if (r.empty()) return std::nullopt;
    const auto row = r.first();
    SessionIdentity who{row.int64(0), row.text(1), row.text(2)};
    const auto expires_at = row.int64(3);
    if (expires_at <= now) return std::nullopt;
    // A session in use is extended, at most once per half lifetime, so an
    // active workstation is not logged out while an idle one runs out.
    if (expires_at - now < renew_below)
      c.query("UPDATE sesiones SET expires_at = GREATEST(expires_at, $1) WHERE token_digest = $2", now + ttl,
              digest);
    return who;
  });
}

bool PostgresStore::revoke_session(std::string_view digest) {
  return with_connection(pool_, [&](Connection& c) {
    return c.query("DELETE FROM sesiones WHERE token_digest = $1", digest).affected() > 0;
  });
}

std::int64_t PostgresStore::revoke_user_sessions(Id user_id) {
  return with_connection(pool_, [&](Connection& c) {
    return c.query("DELETE FROM sesiones WHERE usuario_id = $1", user_id).affected();
  });
}

std::optional<std::string> PostgresStore::get_setting(std::string_view key) {
  return with_connection(pool_, [&](Connection& c) -> std::optional<std::string> {
    auto r = c.query("SELECT valor FROM ajustes WHERE clave = $1", key);
    if (r.empty()) return std::nullopt;
    return r.first().text(0);
  });
}

void PostgresStore::set_setting(std::string_view key, std::string_view value) {
  transaction(
      pool_,
      [&](Connection& c) {
        c.query(
            "INSERT INTO ajustes (clave, valor) VALUES ($1, $2) ON CONFLICT (clave) DO UPDATE SET valor = $2",
            key, value);
        write_due_audit(c);
      },
      pg::Isolation::ReadCommitted);
}

void PostgresStore::update_throttle(const std::vector<std::string>& keys, std::int64_t forget_before_ms,
                                    const std::function<void(std::vector<ThrottleEntry>&)>& update) {
  // Locked in one order (sorted), so two servers judging attempts under the
  // same keys queue rather than deadlock.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  transaction(
      pool_,
      [&](Connection& c) {
        c.query("DELETE FROM intentos WHERE ultimo_fallo_ms < $1", forget_before_ms);
        c.query(
            "INSERT INTO intentos (clave, fallos, ultimo_fallo_ms, bloqueado_hasta_ms) "
            "SELECT k, 0, 0, 0 FROM unnest($1::text[]) AS k ORDER BY k COLLATE \"C\" ON CONFLICT DO NOTHING",
            sorted);
        std::map<std::string, ThrottleEntry> found;
        for (auto row : c.query("SELECT clave, fallos, ultimo_fallo_ms, bloqueado_hasta_ms FROM intentos "
                                "WHERE clave = ANY($1::text[]) ORDER BY clave COLLATE \"C\" FOR UPDATE",
                                sorted))
          found[row.text(0)] = {row.int64(1), row.int64(2), row.int64(3)};
        std::vector<ThrottleEntry> entries;
        for (const auto& k : keys) entries.push_back(found[k]);
        update(entries);
        for (std::size_t i = 0; i < keys.size(); ++i) {
          const auto& e = entries[i];
          if (e.empty())
            c.query("DELETE FROM intentos WHERE clave = $1", keys[i]);
          else
            c.query(
                "UPDATE intentos SET fallos = $2, ultimo_fallo_ms = $3, bloqueado_hasta_ms = $4 WHERE clave "
                "= $1",
                keys[i], e.failures, e.last_failure_ms, e.locked_until_ms);
        }
      },
      pg::Isolation::ReadCommitted);
}

std::string PostgresStore::integrity_check() {
  // PostgreSQL keeps its own pages and constraints sound; what can go wrong
  // here is a database another program changed: the schema version, and
  // the rows the constraints would refuse today.
  return with_connection(pool_, [](Connection& c) -> std::string {
    const int v = pg::current_version(c);
    if (v != pg::schema_version())
      return "schema version " + std::to_string(v) + ", expected " + std::to_string(pg::schema_version());
    std::string out;
    for (auto row :
         c.query("SELECT conrelid::regclass::text, conname FROM pg_constraint WHERE NOT convalidated "
                 "AND connamespace = current_schema()::regnamespace"))
      out += (out.empty() ? "" : "\n") + ("constraint not validated: " + row.text(0) + " " + row.text(1));
    return out.empty() ? "ok" : out;
  });
}

}  // namespace orbia::store
