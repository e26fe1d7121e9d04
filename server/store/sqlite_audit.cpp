// The audit log of staff actions.
#include "sqlite_store.h"

namespace orbia::store {

// Works on the caller's connection, so the entry joins whatever transaction is open there. An
// entry whose time is zero gets the current time, and text over its limit is cut, not refused: a
// detail of 400 characters keeps its first 300.
void insert_audit(sqlite::Connection& conn, const AuditEntry& e) {
  // Lengths are bounded here too: the log must not become a place to store
  // whatever a client sends.
  conn.prepare(
          "INSERT INTO auditoria (momento, usuario_id, usuario, accion, objeto, detalle, direccion) "
          "VALUES (?1, ?2, substr(?3, 1, 100), substr(?4, 1, 60), substr(?5, 1, 200), substr(?6, 1, 300), "
          "substr(?7, 1, 100))")
      .bind_all(e.at ? e.at : unix_now(), e.user_id, e.username, e.action, e.target, e.detail, e.address)
      .run();
}

// Writes nothing when audit_entry_due finds no entry to make. Callers run it after their change
// and before their commit, so the change and its entry are stored or lost together.
void SqliteStore::write_due_audit(sqlite::Connection& conn, const WriteFacts& facts) {
  if (auto e = audit_entry_due(facts)) insert_audit(conn, *e);
}

void SqliteStore::record_audit(const AuditEntry& entry) {
  auto conn = pool_.acquire();
  insert_audit(*conn, entry);
}

std::vector<AuditEntry> SqliteStore::list_audit(const AuditQuery& q) {
  auto conn = pool_.acquire();
  // The period includes its start and excludes its end, so adjoining periods share no entry.
  // Entries of the same second are ordered by id, newest first.
  auto st = conn->prepare(
      "SELECT id, momento, usuario_id, usuario, accion, objeto, detalle, direccion FROM auditoria "
      "WHERE momento >= ?1 AND momento < ?2 AND (?3 = '' OR usuario = ?3 COLLATE NOCASE) "
      "AND (?4 = '' OR accion = ?4) ORDER BY momento DESC, id DESC LIMIT ?5");
  st.bind_all(q.from, q.to, q.username, q.action, static_cast<std::int64_t>(q.limit));
  std::vector<AuditEntry> out;
  while (st.step()) {
    out.push_back({.id = st.int64(0),
                   .at = st.int64(1),
                   .user_id = st.opt_int64(2),
                   .username = st.text(3),
                   .action = st.text(4),
                   .target = st.text(5),
                   .detail = st.text(6),
                   .address = st.text(7)});
  }
  return out;
}

std::vector<std::string> SqliteStore::audit_usernames() {
  auto conn = pool_.acquire();
  // Names come from the log, not from the accounts, so a deleted user can still be picked.
  auto st = conn->prepare("SELECT DISTINCT usuario FROM auditoria ORDER BY usuario COLLATE NOCASE LIMIT 500");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace orbia::store
