// The audit log of staff actions.
#include "postgresql/pg_store.h"

namespace orbia::store {

using pg::Connection;
using pg::with_connection;

// Runs on the caller's connection, so an entry written inside a transaction commits or rolls back
// together with the change it describes. An `at` of 0 stands for now. left() counts characters, so
// a 150-character username is stored as its first 100.
void pg::insert_audit(Connection& c, const AuditEntry& e) {
  // Lengths are bounded here too: the log must not become a place to store
  // whatever a client sends.
  c.query(
      "INSERT INTO auditoria (momento, usuario_id, usuario, accion, objeto, detalle, direccion) "
      "VALUES ($1, $2, left($3, 100), left($4, 60), left($5, 200), left($6, 300), left($7, 100))",
      e.at ? e.at : unix_now(), e.user_id, e.username, e.action, e.target, e.detail, e.address);
}

// audit_entry_due() decides whether the facts call for an entry; when it gives none, nothing is
// written.
void PostgresStore::write_due_audit(Connection& c, const WriteFacts& facts) {
  if (auto e = audit_entry_due(facts)) pg::insert_audit(c, *e);
}

void PostgresStore::record_audit(const AuditEntry& entry) {
  with_connection(pool_, [&](Connection& c) { pg::insert_audit(c, entry); });
}

// `from` is included and `to` is not, so adjoining ranges share no entry. An empty username or
// action turns that filter off; usernames match whatever their case, actions exactly.
std::vector<AuditEntry> PostgresStore::list_audit(const AuditQuery& q) {
  return with_connection(pool_, [&](Connection& c) {
    auto r = c.query(
        "SELECT id, momento, usuario_id, usuario, accion, objeto, detalle, direccion FROM auditoria "
        "WHERE momento >= $1 AND momento < $2 AND ($3 = '' OR lower(usuario) = lower($3)) "
        "AND ($4 = '' OR accion = $4) ORDER BY momento DESC, id DESC LIMIT $5",
        q.from, q.to, q.username, q.action, static_cast<std::int64_t>(q.limit));
    std::vector<AuditEntry> out;
    for (auto row : r) {
      out.push_back({.id = row.int64(0),
                     .at = row.int64(1),
                     .user_id = row.opt_int64(2),
                     .username = row.text(3),
                     .action = row.text(4),
                     .target = row.text(5),
                     .detail = row.text(6),
                     .address = row.text(7)});
    }
    return out;
  });
}

// The DISTINCT sits in a subquery because PostgreSQL accepts ORDER BY lower(usuario) on a SELECT
// DISTINCT only if that expression is selected too.
std::vector<std::string> PostgresStore::audit_usernames() {
  return with_connection(pool_, [&](Connection& c) {
    auto r = c.query(
        "SELECT usuario FROM (SELECT DISTINCT usuario FROM auditoria) n ORDER BY lower(usuario), usuario LIMIT 500");
    std::vector<std::string> out;
    for (auto row : r) out.push_back(row.text(0));
    return out;
  });
}

}  // namespace orbia::store
