// Accounts, sessions, settings and upkeep of the SQLite store.
#include "sqlite_store.h"

#include "row_readers.h"
#include "session_tokens.h"
#include "sqlite/migrations.h"

namespace orbia::store {

using sqlite::Transaction;

namespace {
constexpr auto read_user = rows::user<sqlite::Statement>;
}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& file, SqliteOptions options)
    : pool_(file, options.connections), options_(options) {
  auto conn = pool_.acquire();
  sqlite::migrate(*conn);
}

std::optional<SessionIdentity> SqliteStore::resolve_session(std::string_view token) {
  if (token.empty() || token.size() > 256) return std::nullopt;
  const auto ttl = options_.session_ttl_seconds;
  return resolve_session_digest(token_digest(token), unix_now(), ttl, ttl / 2);
}

std::int64_t SqliteStore::count_users() {
  auto conn = pool_.acquire();
  auto st = conn->prepare("SELECT count(*) FROM usuarios");
  st.step();
  return st.int64(0);
}

Outcome SqliteStore::create_user(std::string_view username, std::string_view password_hash,
                                 std::string_view role, Id* new_id) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  {
    auto st = conn->prepare("SELECT 1 FROM usuarios WHERE username = ?1");
    st.bind_all(username);
    if (st.step()) return Outcome::Conflict;
  }
  conn->prepare("INSERT INTO usuarios (username, password_hash, role, created_at) VALUES (?1, ?2, ?3, ?4)")
      .bind_all(username, password_hash, role, unix_now())
      .run();
  if (new_id) *new_id = conn->last_insert_id();
  write_due_audit(*conn);
  tx.commit();
  bump();
  return Outcome::Done;
}

std::optional<UserCredentials> SqliteStore::find_credentials(std::string_view username) {
  auto conn = pool_.acquire();
  auto st = conn->prepare(
      "SELECT id, username, role, created_at, version, password_hash FROM usuarios WHERE username = ?1");
  st.bind_all(username);
  if (!st.step()) return std::nullopt;
  return UserCredentials{read_user(st), st.text(5)};
}

std::vector<User> SqliteStore::list_users() {
  auto conn = pool_.acquire();
  auto st = conn->prepare("SELECT id, username, role, created_at, version FROM usuarios ORDER BY id");
  std::vector<User> out;
  while (st.step()) out.push_back(read_user(st));
  return out;
}

std::optional<User> SqliteStore::find_user(Id id) {
  auto conn = pool_.acquire();
  auto st = conn->prepare("SELECT id, username, role, created_at, version FROM usuarios WHERE id = ?1");
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  return read_user(st);
}

Outcome SqliteStore::update_user(Id id, const UserChange& c) {
  auto conn = pool_.acquire();
  // The version check, the administrator count and the write share one
  // write transaction, as delete_user's do.
  Transaction tx(*conn);
  std::string role;
  std::int64_t version = 0;
  {
    auto st = conn->prepare("SELECT role, version FROM usuarios WHERE id = ?1");
    st.bind_all(id);
    if (!st.step()) return Outcome::NotFound;
    role = st.text(0);
    version = st.int64(1);
  }
  if (c.expected_version && *c.expected_version != version) return Outcome::Stale;
  if (c.role && *c.role != role && role == "administrador") {
    auto st = conn->prepare("SELECT count(*) FROM usuarios WHERE role = 'administrador'");
    st.step();
    if (st.int64(0) <= 1) return Outcome::Refused;
  }
  if (c.role) conn->prepare("UPDATE usuarios SET role = ?1 WHERE id = ?2").bind_all(*c.role, id).run();
  if (c.password_hash) {
    conn->prepare("UPDATE usuarios SET password_hash = ?1 WHERE id = ?2")
        .bind_all(*c.password_hash, id)
        .run();
    conn->prepare("DELETE FROM sesiones WHERE usuario_id = ?1 AND token_digest IS NOT ?2")
        .bind_all(id, c.keep_session_digest)
        .run();
  }
  conn->prepare("UPDATE usuarios SET version = version + 1 WHERE id = ?1").bind_all(id).run();
  write_due_audit(*conn);
  tx.commit();
  bump();
  return Outcome::Done;
}

DeleteUserResult SqliteStore::delete_user(Id target, Id requester) {
  using K = DeleteUserResult::Kind;
  if (target == requester) return {K::Self};
  auto conn = pool_.acquire();
  // The count and the delete share one write transaction, so two
  // administrators deleting each other at once cannot both succeed.
  Transaction tx(*conn);
  std::string role;
  {
    auto st = conn->prepare("SELECT role FROM usuarios WHERE id = ?1");
    st.bind_all(target);
    if (!st.step()) return {K::NotFound};
    role = st.text(0);
  }
  if (role == "administrador") {
    auto st = conn->prepare("SELECT count(*) FROM usuarios WHERE role = 'administrador'");
    st.step();
    if (st.int64(0) <= 1) return {K::LastAdmin};
  }
  conn->prepare("DELETE FROM usuarios WHERE id = ?1").bind_all(target).run();
  write_due_audit(*conn);
  tx.commit();
  bump();
  return {K::Deleted};
}

void SqliteStore::create_session(Id user_id, std::string_view digest, std::int64_t expires_at) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  const auto now = unix_now();
  // Expired sessions are swept here rather than by a timer of their own.
  conn->prepare("DELETE FROM sesiones WHERE expires_at <= ?1").bind_all(now).run();
  conn->prepare(
          "INSERT INTO sesiones (token_digest, usuario_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)")
      .bind_all(digest, user_id, now, expires_at)
      .run();
  write_due_audit(*conn);
  tx.commit();
}

std::optional<SessionIdentity> SqliteStore::resolve_session_digest(std::string_view digest, std::int64_t now,
                                                                   std::int64_t ttl,
                                                                   std::int64_t renew_below) {
  auto conn = pool_.acquire();
  std::int64_t expires_at = 0;
  SessionIdentity who;
  {
    auto st = conn->prepare(
        "SELECT u.id, u.username, u.role, s.expires_at FROM sesiones s JOIN usuarios u ON u.id = "
        "s.usuario_id "
        "WHERE s.token_digest = ?1");
    st.bind_all(digest);
    if (!st.step()) return std::nullopt;
    who = {st.int64(0), st.text(1), st.text(2)};
    expires_at = st.int64(3);
  }
  if (expires_at <= now) return std::nullopt;
  // A session in use is extended, at most once per half lifetime, so an
  // active workstation is not logged out while an idle one runs out.
  if (expires_at - now < renew_below) {
    conn->prepare("UPDATE sesiones SET expires_at = ?1 WHERE token_digest = ?2")
        .bind_all(now + ttl, digest)
        .run();
  }
  return who;
}

bool SqliteStore::revoke_session(std::string_view digest) {
  auto conn = pool_.acquire();
  conn->prepare("DELETE FROM sesiones WHERE token_digest = ?1").bind_all(digest).run();
  return conn->changes() > 0;
}

std::int64_t SqliteStore::revoke_user_sessions(Id user_id) {
  auto conn = pool_.acquire();
  conn->prepare("DELETE FROM sesiones WHERE usuario_id = ?1").bind_all(user_id).run();
  return conn->changes();
}

std::optional<std::string> SqliteStore::get_setting(std::string_view key) {
  auto conn = pool_.acquire();
  auto st = conn->prepare("SELECT valor FROM ajustes WHERE clave = ?1");
  st.bind_all(key);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

void SqliteStore::set_setting(std::string_view key, std::string_view value) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  conn->prepare(
          "INSERT INTO ajustes (clave, valor) VALUES (?1, ?2) ON CONFLICT(clave) DO UPDATE SET valor = ?2")
      .bind_all(key, value)
      .run();
  write_due_audit(*conn);
  tx.commit();
}

void SqliteStore::update_throttle(const std::vector<std::string>& keys, std::int64_t forget_before_ms,
                                  const std::function<void(std::vector<ThrottleEntry>&)>& update) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  conn->prepare("DELETE FROM intentos WHERE ultimo_fallo_ms < ?1").bind_all(forget_before_ms).run();
  std::vector<ThrottleEntry> entries(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto st =
        conn->prepare("SELECT fallos, ultimo_fallo_ms, bloqueado_hasta_ms FROM intentos WHERE clave = ?1");
    st.bind_all(keys[i]);
    if (st.step()) entries[i] = {st.int64(0), st.int64(1), st.int64(2)};
  }
  update(entries);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& e = entries[i];
    if (e.empty()) {
      conn->prepare("DELETE FROM intentos WHERE clave = ?1").bind_all(keys[i]).run();
    } else {
      conn->prepare(
              "INSERT INTO intentos (clave, fallos, ultimo_fallo_ms, bloqueado_hasta_ms) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT(clave) DO UPDATE SET fallos = ?2, ultimo_fallo_ms = ?3, bloqueado_hasta_ms = ?4")
          .bind_all(keys[i], e.failures, e.last_failure_ms, e.locked_until_ms)
          .run();
    }
  }
  tx.commit();
}

std::string SqliteStore::integrity_check() {
  auto conn = pool_.acquire();
  std::string out;
  {
    auto st = conn->prepare("PRAGMA integrity_check");
    while (st.step()) {
      if (!out.empty()) out += '\n';
      out += st.text(0);
    }
  }
  {
    auto st = conn->prepare("PRAGMA foreign_key_check");
    while (st.step()) {
      if (out == "ok") out.clear();
      if (!out.empty()) out += '\n';
      out += "foreign key violation in " + st.text(0) + " row " + std::to_string(st.int64(1));
    }
  }
  return out;
}

}  // namespace orbia::store
