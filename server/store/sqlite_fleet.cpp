// Workstations and what they file or receive: devices and their presence,
// intervention requests, reminders, support tickets and releases.
#include <nlohmann/json.hpp>

#include "retention.h"
#include "rollout_rules.h"
#include "row_readers.h"
#include "sqlite_store.h"

namespace orbia::store {

using sqlite::Transaction;

namespace {

using namespace retention;

// Runs several statements, so callers hold a transaction. The presence row is overwritten with
// what the connection says, while the registration only has its gaps filled.
void write_connected(sqlite::Connection& conn, std::string_view device_id, std::string_view device_name,
                     std::optional<std::string_view> user_code, std::int64_t now,
                     std::string_view node = {}) {
  conn.prepare(
          "INSERT INTO presencia (device_id, online, last_seen, nombre, user_code, nodo) VALUES (?1, 1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(device_id) DO UPDATE SET online = 1, last_seen = ?2, nombre = ?3, user_code = ?4, nodo = ?5")
      .bind_all(device_id, now, device_name, user_code, std::string(node))
      .run();
  // A registered name wins over the one given on connecting, so it is written only where none is
  // stored yet.
  conn.prepare("UPDATE dispositivos SET nombre = ?2 WHERE device_id = ?1 AND nombre = ''")
      .bind_all(device_id, device_name)
      .run();
  conn.prepare(
          "UPDATE dispositivos SET user_code = ?2 WHERE device_id = ?1 AND (user_code IS NULL OR user_code = "
          "'')")
      .bind_all(device_id, user_code)
      .run();
}

// Only the node that holds the id may take it offline.
void write_disconnected(sqlite::Connection& conn, std::string_view device_id, std::int64_t now,
                        std::string_view node = {}) {
  // If a workstation moves from node A to node B and A reports the loss late, the row already
  // names B, nothing matches, and the workstation stays online.
  conn.prepare("UPDATE presencia SET online = 0, last_seen = ?2 WHERE device_id = ?1 AND nodo = ?3")
      .bind_all(device_id, now, std::string(node))
      .run();
}

// Trims presence rows of machines that never registered or were deleted, first by age and then by
// number. Rows that are online or belong to a registered machine are not touched.
void prune_unregistered(sqlite::Connection& conn, std::int64_t older_than, std::size_t keep) {
  conn.prepare(
          "DELETE FROM presencia WHERE online = 0 AND last_seen < ?1 "
          "AND device_id NOT IN (SELECT device_id FROM dispositivos)")
      .bind_all(older_than)
      .run();
  // The inner query picks the newest rows to keep, and all other offline, unregistered ones go.
  // With keep at 2 and last_seen values 10, 20 and 30, the row with 10 is deleted.
  conn.prepare(
          "DELETE FROM presencia WHERE online = 0 AND device_id NOT IN (SELECT device_id FROM dispositivos) "
          "AND device_id NOT IN (SELECT device_id FROM presencia WHERE online = 0 "
          "AND device_id NOT IN (SELECT device_id FROM dispositivos) ORDER BY last_seen DESC LIMIT ?1)")
      .bind_all(static_cast<std::int64_t>(keep))
      .run();
}

}  // namespace

// Registering again replaces the name and user code, even with null, and moves last_register. The
// first registration time and the site stay as they were.
void SqliteStore::upsert_device(std::string_view device_id, std::string_view nombre,
                                std::optional<std::string_view> user_code) {
  auto conn = pool_.acquire();
  const auto now = unix_now();
  conn->prepare(
          "INSERT INTO dispositivos (device_id, nombre, user_code, registered_at, last_register) "
          "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT(device_id) DO UPDATE SET nombre = ?2, user_code = ?3, "
          "last_register = ?4")
      .bind_all(device_id, nombre, user_code, now)
      .run();
}

// Presence, site and command are outer joins, so a machine that never connected is still listed,
// as offline. Its last activity is the later of registration and presence: 500 and 800 give 800.
// The COALESCE to 0 is needed because SQLite's two-argument MAX returns null if either side is
// null.
std::vector<Device> SqliteStore::list_devices() {
  auto conn = pool_.acquire();
  // With each machine, the newest command sent to it (by insertion order).
  auto st = conn->prepare(
      "SELECT d.device_id, d.nombre, d.user_code, COALESCE(p.online, 0), "
      "MAX(d.last_register, COALESCE(p.last_seen, 0)), c.comando, c.enviado_por, c.global, c.creado_ms, "
      "c.expira_ms, c.entregado_ms, c.ejecutado_ms, c.rechazo, c.reemplazado, d.sede_id, s.nombre "
      "FROM dispositivos d LEFT JOIN presencia p ON p.device_id = d.device_id "
      "LEFT JOIN sedes s ON s.id = d.sede_id "
      "LEFT JOIN comandos c ON c.rowid = (SELECT rowid FROM comandos WHERE device_id = d.device_id "
      "ORDER BY creado_ms DESC, rowid DESC LIMIT 1) "
      "ORDER BY d.nombre COLLATE NOCASE, d.device_id");
  std::vector<Device> out;
  while (st.step()) out.push_back(rows::device(st));
  return out;
}

// The presence row is left alone. If the machine is offline, that row now counts as unregistered
// and falls to prune_unregistered.
bool SqliteStore::delete_device(std::string_view device_id) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  conn->prepare("DELETE FROM dispositivos WHERE device_id = ?1").bind_all(device_id).run();
  // changes() speaks of the latest write on this connection, so it has to be read before the audit
  // insert.
  if (conn->changes() == 0) return false;
  write_due_audit(*conn);
  tx.commit();
  bump();  // it leaves its site, and with it what its site was shown
  return true;
}

// Takes workstations offline whatever node holds them, and leaves last_seen as it was. The flags
// are cleared before pruning because prune_unregistered looks only at offline rows.
void SqliteStore::reset_presence() {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  conn->prepare("UPDATE presencia SET online = 0 WHERE online <> 0").run();
  prune_unregistered(*conn, unix_now() - kUnregisteredPresenceSeconds, kUnregisteredPresenceRows);
  tx.commit();
}

// Records the connection under the default, empty node name, the same one device_disconnected
// uses, so the two match each other.
void SqliteStore::device_connected(std::string_view device_id, std::string_view device_name,
                                   std::optional<std::string_view> user_code) {
  if (device_id.empty()) return;
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  write_connected(*conn, device_id, device_name, user_code, unix_now());
  tx.commit();
}

void SqliteStore::device_disconnected(std::string_view device_id) {
  if (device_id.empty()) return;
  auto conn = pool_.acquire();
  write_disconnected(*conn, device_id, unix_now());
}

// Applies a batch in its given order under one transaction and one time, so a later change to the
// same workstation wins.
void SqliteStore::apply_presence(const std::vector<Change>& changes) {
  auto conn = pool_.acquire();
  Transaction tx(*conn, sqlite::Durability::ProcessCrash);
  const auto now = unix_now();
  for (const auto& c : changes) {
    if (c.device_id.empty()) continue;
    // Not an either-or with the next test: a change with a name that is already offline is first
    // written as connected, which makes this node its holder, and then taken offline. An online
    // change without a name writes nothing.
    if (c.device_name) {
      write_connected(*conn, c.device_id, *c.device_name,
                      c.user_code ? std::optional<std::string_view>(*c.user_code) : std::nullopt, now,
                      c.node);
    }
    if (!c.online) write_disconnected(*conn, c.device_id, now, c.node);
  }
  // Once a minute is enough to keep the table bounded.
  if (now - last_presence_prune_ >= 60) {
    // Kept across calls, in seconds: after a prune at 1000, the next batch to prune is the first
    // one at 1060 or later.
    last_presence_prune_ = now;
    prune_unregistered(*conn, now - kUnregisteredPresenceSeconds, kUnregisteredPresenceRows);
  }
  tx.commit();
}

// Records this node's beat, then takes offline the workstations of nodes that have gone silent.
// Any running node can do this for the others, so the workstations of a crashed node do not stay
// online.
void SqliteStore::presence_heartbeat(std::string_view node, std::int64_t now_ms, std::int64_t timeout_ms) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  conn->prepare(
          "INSERT INTO nodos (nodo, latido_ms) VALUES (?1, ?2) ON CONFLICT(nodo) DO UPDATE SET latido_ms = ?2")
      .bind_all(node, now_ms)
      .run();
  // With now_ms at 100000 and a timeout of 30000, nodes whose last beat is at 70000 or later count
  // as alive. A holder with no row in nodos counts as silent too. This node's own workstations are
  // left out, and last_seen is in seconds, hence the division.
  conn->prepare(
          "UPDATE presencia SET online = 0, last_seen = ?3 WHERE online = 1 AND nodo <> ?1 "
          "AND nodo NOT IN (SELECT nodo FROM nodos WHERE latido_ms >= ?2)")
      .bind_all(node, now_ms - timeout_ms, now_ms / 1000)
      .run();
  // Nodes gone for long are forgotten (each run of a node has a name of its own).
  conn->prepare("DELETE FROM nodos WHERE latido_ms < ?1")
      .bind_all(std::int64_t{now_ms - std::int64_t{24} * 3600 * 1000})
      .run();
  tx.commit();
}

// Counts workstations online on other nodes whose beat is recent enough, so those of a silent node
// are left out even before a heartbeat marks them offline. A null list means all workstations,
// while an empty one matches none.
std::size_t SqliteStore::online_elsewhere(std::string_view node, std::int64_t live_since_ms,
                                          const std::vector<std::string>* among) {
  auto conn = pool_.acquire();
  auto st = conn->prepare(
      "SELECT COUNT(*) FROM presencia p JOIN nodos n ON n.nodo = p.nodo "
      "WHERE p.online = 1 AND p.nodo <> ?1 AND n.latido_ms >= ?2 "
      "AND (?3 IS NULL OR p.device_id IN (SELECT value FROM json_each(?3)))");
  // The ids travel as one JSON text that json_each unfolds, so the statement has the same
  // parameters however long the list is.
  st.bind_all(node, live_since_ms, among ? std::optional(nlohmann::json(*among).dump()) : std::nullopt);
  // COUNT without grouping yields one row even when nothing matches, so there is a value to read.
  st.step();
  return static_cast<std::size_t>(st.int64(0));
}

void SqliteStore::prune_presence(std::int64_t older_than, std::size_t keep) {
  auto conn = pool_.acquire();
  Transaction tx(*conn, sqlite::Durability::ProcessCrash);
  prune_unregistered(*conn, older_than, keep);
  tx.commit();
}

// The request starts as 'pendiente', the only state answer_intervention accepts. The table's CHECK
// makes the insert fail for a tipo other than exit, relaunch or update.
Id SqliteStore::create_intervention(std::string_view pc_id, std::string_view user_code, std::string_view tipo,
                                    std::string_view motivo) {
  auto conn = pool_.acquire();
  conn->prepare(
          "INSERT INTO intervenciones (pc_id, user_code, tipo, motivo, estado, created_at) "
          "VALUES (?1, ?2, ?3, ?4, 'pendiente', ?5)")
      .bind_all(pc_id, user_code, tipo, motivo, unix_now())
      .run();
  // The last id belongs to the connection, so it is read while this call still holds it.
  return conn->last_insert_id();
}

std::vector<Intervention> SqliteStore::list_pending_interventions() {
  auto conn = pool_.acquire();
  // The machine's registered name, else the name it gave on its realtime
  // connection, else its id.
  auto st = conn->prepare(
      "SELECT i.id, i.pc_id, COALESCE(NULLIF(d.nombre, ''), NULLIF(p.nombre, ''), i.pc_id), i.user_code, "
      "i.tipo, "
      "i.motivo, i.estado, i.created_at FROM intervenciones i "
      "LEFT JOIN dispositivos d ON d.device_id = i.pc_id LEFT JOIN presencia p ON p.device_id = i.pc_id "
      "WHERE i.estado = 'pendiente' ORDER BY i.id");
  std::vector<Intervention> out;
  while (st.step()) out.push_back(rows::intervention(st));
  return out;
}

// A request is answered once: the state is checked in the same transaction as the update, and a
// second answer gets Conflict and leaves the first in place.
Outcome SqliteStore::answer_intervention(Id id, std::string_view estado, Id answered_by) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  {
    auto st = conn->prepare("SELECT estado FROM intervenciones WHERE id = ?1");
    st.bind_all(id);
    if (!st.step()) return Outcome::NotFound;
    if (st.text(0) != "pendiente") return Outcome::Conflict;
  }
  conn->prepare("UPDATE intervenciones SET estado = ?1, answered_at = ?2, answered_by = ?3 WHERE id = ?4")
      .bind_all(estado, unix_now(), answered_by, id)
      .run();
  write_due_audit(*conn);
  tx.commit();
  return Outcome::Done;
}

// Stores the reminder, its target and the message its receipts refer to as one unit. The returned
// copy carries the new id and the creation time, which is in seconds here and multiplied by 1000
// for mensajes.
Reminder SqliteStore::create_reminder(const Reminder& r) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  Reminder out = r;
  out.created_at = unix_now();
  conn->prepare(
          "INSERT INTO recordatorios (mensaje, imagen_url, duracion_pantalla, created_by, expires_at_ms, "
          "created_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      .bind_all(r.mensaje, r.imagen_url, r.duracion_pantalla, r.created_by, r.expires_at_ms, out.created_at)
      .run();
  // Read before any further insert on this connection, since those below would move the last id.
  out.id = conn->last_insert_id();
  write_target(*conn, TargetKind::Reminder, out.id, r.destino);
  // Named for its receipts: the machines that display it report against it.
  conn->prepare(
          "INSERT OR IGNORE INTO mensajes (clave, tipo, usuario_id, texto, creado_ms, expira_ms) "
          "VALUES (?1, 'recordatorio', ?2, substr(?3, 1, 200), ?4, ?5)")
      .bind_all(reminder_message_key(out.id), r.created_by, r.mensaje, out.created_at * 1000, r.expires_at_ms)
      .run();
  write_due_audit(*conn, WriteFacts::created(out.id));
  tx.commit();
  return out;
}

std::vector<Reminder> SqliteStore::list_active_reminders(std::int64_t now_ms) {
  auto conn = pool_.acquire();
  // The reminders and their targets come from two queries, and the snapshot makes both see the
  // same state. Without it, a reminder whose target rows vanished in between would look like one
  // meant for every workstation.
  sqlite::ReadSnapshot snapshot(*conn);
  auto st = conn->prepare(
      "SELECT id, mensaje, imagen_url, duracion_pantalla, created_by, expires_at_ms, created_at FROM "
      "recordatorios "
      "WHERE expires_at_ms > ?1 ORDER BY id DESC");
  st.bind_all(now_ms);
  std::vector<Reminder> out;
  while (st.step()) out.push_back(rows::reminder(st));
  auto targets = read_targets(*conn, TargetKind::Reminder);
  // A reminder missing from the map has no target rows and keeps its default target.
  for (auto& r : out)
    if (auto t = targets.find(r.id); t != targets.end()) r.destino = std::move(t->second);
  return out;
}

// Only the digest of the owner's key reaches the table, and find_owned_ticket compares against it.
Id SqliteStore::create_ticket(const Ticket& t, std::string_view owner_key_digest) {
  auto conn = pool_.acquire();
  conn->prepare(
          "INSERT INTO soportes (nombre, descripcion, foto, estado, created_at, clave_digest) "
          "VALUES (?1, ?2, ?3, 'nuevo', ?4, ?5)")
      .bind_all(t.nombre, t.descripcion, t.foto, unix_now(), owner_key_digest)
      .run();
  return conn->last_insert_id();
}

namespace {
// Adjacent literals are joined with nothing between them, so the column list must bring its own
// separator before FROM.
constexpr const char* kTicketSelect = "SELECT " ORBIA_TICKET_COLUMNS "FROM soportes ";
constexpr auto read_ticket = rows::ticket<sqlite::Statement>;
}  // namespace

std::vector<Ticket> SqliteStore::list_tickets() {
  // Built once, at the first call, and reused for the life of the process.
  static const std::string sql = std::string(kTicketSelect) + "ORDER BY id DESC";
  auto conn = pool_.acquire();
  auto st = conn->prepare(sql.c_str());
  std::vector<Ticket> out;
  while (st.step()) out.push_back(read_ticket(st));
  return out;
}

// Returns false only for an unknown id. SQLite counts matched rows, so setting the state a ticket
// already has still succeeds and goes on to the audit step.
bool SqliteStore::set_ticket_state(Id id, std::string_view estado) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  conn->prepare("UPDATE soportes SET estado = ?1 WHERE id = ?2").bind_all(estado, id).run();
  if (conn->changes() == 0) return false;
  write_due_audit(*conn);
  tx.commit();
  return true;
}

// A new answer replaces the earlier one and its time. Without an estado the COALESCE keeps the
// ticket's present state.
bool SqliteStore::answer_ticket(Id id, std::string_view respuesta, std::optional<std::string_view> estado) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  conn->prepare(
          "UPDATE soportes SET respuesta = ?1, respondido_at = ?2, estado = COALESCE(?3, estado) WHERE id = "
          "?4")
      .bind_all(respuesta, unix_now(), estado, id)
      .run();
  if (conn->changes() == 0) return false;
  write_due_audit(*conn);
  tx.commit();
  return true;
}

// An unknown id and a wrong key give the same empty result, so the caller cannot tell which it
// was. Tickets filed before keys existed hold a null digest, which equals nothing, so they are not
// found here.
std::optional<Ticket> SqliteStore::find_owned_ticket(Id id, std::string_view owner_key_digest) {
  static const std::string sql = std::string(kTicketSelect) + "WHERE id = ?1 AND clave_digest = ?2";
  auto conn = pool_.acquire();
  auto st = conn->prepare(sql.c_str());
  st.bind_all(id, owner_key_digest);
  if (!st.step()) return std::nullopt;
  return read_ticket(st);
}

namespace {

constexpr auto read_release = rows::release<sqlite::Statement>;

// Takes the caller's connection so that change_rollout reads the release inside its own
// transaction. A withdrawn release is treated as absent.
std::optional<Release> published_release(sqlite::Connection& conn, Id id) {
  auto st =
      conn.prepare("SELECT " ORBIA_RELEASE_COLUMNS "FROM actualizaciones WHERE retirada = 0 AND id = ?1");
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  auto r = read_release(st);
  r.destino = read_target(conn, TargetKind::Release, id);
  return r;
}

}  // namespace

std::vector<Release> SqliteStore::list_releases() {
  auto conn = pool_.acquire();
  auto st = conn->prepare("SELECT " ORBIA_RELEASE_COLUMNS
                          "FROM actualizaciones "
                          "WHERE retirada = 0 ORDER BY id DESC");
  std::vector<Release> out;
  while (st.step()) out.push_back(read_release(st));
  // Targets are fetched for all releases at once, not with one query per release, then matched by
  // id.
  auto targets = read_targets(*conn, TargetKind::Release);
  for (auto& r : out)
    if (auto t = targets.find(r.id); t != targets.end()) r.destino = std::move(t->second);
  return out;
}

// The caller's accept rule judges the newest recorded version, or nothing if this is the first
// release, inside the transaction that would insert the new one. A refusal returns before anything
// is written.
Outcome SqliteStore::create_release(const Release& r,
                                    const std::function<bool(const std::optional<std::string>&)>& accept,
                                    Id* new_id) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  std::optional<std::string> newest;
  {
    // Withdrawn ones included: a version number is never used twice.
    auto st = conn->prepare("SELECT version FROM actualizaciones ORDER BY id DESC LIMIT 1");
    if (st.step()) newest = st.text(0);
  }
  if (!accept(newest)) return Outcome::Refused;
  conn->prepare(
          "INSERT INTO actualizaciones (version, notas, plataforma, archivo, firma, created_by, created_at, "
          "porcentaje, estado, max_fallos) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'activa', ?9)")
      .bind_all(r.version, r.notas, r.plataforma, r.archivo, r.firma, r.created_by, unix_now(),
                static_cast<std::int64_t>(r.porcentaje), r.max_fallos)
      .run();
  const Id id = conn->last_insert_id();
  write_target(*conn, TargetKind::Release, id, r.destino);
  if (new_id) *new_id = id;
  write_due_audit(*conn);
  tx.commit();
  return Outcome::Done;
}

// Marks the row instead of deleting it, so create_release still sees the version. The release can
// be named by id or by version; the one left out is bound as null and matches nothing.
std::optional<Release> SqliteStore::withdraw_release(std::optional<Id> id,
                                                     std::optional<std::string> version) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  std::optional<Release> found;
  {
    auto st = conn->prepare("SELECT " ORBIA_RELEASE_COLUMNS
                            "FROM actualizaciones "
                            "WHERE retirada = 0 AND (id = ?1 OR version = ?2)");
    st.bind_all(id, version);
    if (st.step()) found = read_release(st);
  }
  if (!found) return std::nullopt;
  conn->prepare("UPDATE actualizaciones SET retirada = 1 WHERE id = ?1").bind_all(found->id).run();
  write_due_audit(*conn, WriteFacts::named(found->version));
  tx.commit();
  return found;
}

// The change is applied to a copy in memory first, so a refused one leaves the stored release
// untouched. Only the share, the state and, if given, the target are written back.
Outcome SqliteStore::change_rollout(Id id, const RolloutChange& change, Release* after) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  auto r = published_release(*conn, id);
  if (!r) return Outcome::NotFound;
  if (!rollout::apply_change(*r, change)) return Outcome::Refused;
  // Without a new target in the change, the stored target rows stay as they are.
  if (change.destino) write_target(*conn, TargetKind::Release, id, r->destino);
  conn->prepare("UPDATE actualizaciones SET porcentaje = ?2, estado = ?3 WHERE id = ?1")
      .bind_all(id, static_cast<std::int64_t>(r->porcentaje), r->estado)
      .run();
  tx.commit();
  // Handed over after the commit, so the caller does not receive a state that failed to be stored.
  if (after) *after = std::move(*r);
  return Outcome::Done;
}

// The checks run in order: an unknown version is NotFound, an unregistered workstation Refused,
// and a release not offered to it Conflict. Only a report that passes them and differs from the
// stored one is written, and a failure may then stop the rollout.
UpdateReportAnswer SqliteStore::record_update_result(std::string_view version, const UpdateResult& result,
                                                     const std::function<bool(const Release&)>& offered) {
  UpdateReportAnswer answer;
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  std::optional<Release> r;
  {
    // Withdrawn ones too: a workstation may have installed one before.
    auto st = conn->prepare("SELECT " ORBIA_RELEASE_COLUMNS "FROM actualizaciones WHERE version = ?1");
    st.bind_all(version);
    if (st.step()) r = read_release(st);
  }
  if (!r) {
    answer.outcome = Outcome::NotFound;
    return answer;
  }
  {
    auto st = conn->prepare("SELECT 1 FROM dispositivos WHERE device_id = ?1");
    st.bind_all(result.device_id);
    if (!st.step()) {
      answer.outcome = Outcome::Refused;
      return answer;
    }
  }
  // Loaded before asking offered, which decides on the whole release, target included.
  r->destino = read_target(*conn, TargetKind::Release, r->id);
  if (!offered(*r)) {
    answer.outcome = Outcome::Conflict;
    return answer;
  }
  {
    auto st = conn->prepare(
        "SELECT instalada, version, motivo FROM actualizacion_resultados WHERE actualizacion_id = ?1 AND "
        "device_id = ?2");
    st.bind_all(r->id, result.device_id);
    // The time is not part of the comparison. A report sent again therefore ends here, without
    // moving recibido_ms or checking the failure limit a second time.
    if (st.step() && (st.int64(0) != 0) == result.instalada && st.text(1) == result.version &&
        st.text(2) == result.motivo) {
      answer.repeated = true;
      return answer;
    }
  }
  // The newest result replaces the workstation's earlier one, so a success after a failure lowers
  // the number of failures counted for the release.
  conn->prepare(
          "INSERT INTO actualizacion_resultados (actualizacion_id, device_id, instalada, version, motivo, "
          "recibido_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (actualizacion_id, device_id) DO UPDATE SET "
          "instalada = excluded.instalada, version = excluded.version, motivo = excluded.motivo, "
          "recibido_ms = excluded.recibido_ms")
      .bind_all(r->id, result.device_id, static_cast<std::int64_t>(result.instalada ? 1 : 0), result.version,
                result.motivo, unix_now_ms())
      .run();
  // Only a failure can push the count over the limit, and only an active release with a limit is
  // stopped; a paused one keeps its state.
  if (!result.instalada && r->estado == "activa" && r->max_fallos) {
    auto st = conn->prepare(
        "SELECT COUNT(*) FROM actualizacion_resultados WHERE actualizacion_id = ?1 AND instalada = 0");
    st.bind_all(r->id);
    st.step();
    // The count already includes the report just written. A limit of 3 tolerates three failed
    // workstations and the fourth stops the release; a limit of 0 stops it at the first.
    if (st.int64(0) > *r->max_fallos) {
      conn->prepare("UPDATE actualizaciones SET estado = 'detenida' WHERE id = ?1").bind_all(r->id).run();
      answer.stopped = true;
    }
  }
  tx.commit();
  return answer;
}

// Each row carries a count for one release, result and text, and add_tally_row folds it into that
// release's entry. A release for which the query yields no row has no entry, so callers must allow
// for a missing key.
std::unordered_map<Id, UpdateTally> SqliteStore::update_tallies() {
  auto conn = pool_.acquire();
  auto st = conn->prepare(ORBIA_UPDATE_TALLY_QUERY);
  std::unordered_map<Id, UpdateTally> out;
  while (st.step()) rollout::add_tally_row(out, st.int64(0), st.int64(1) != 0, st.text(2), st.int64(3));
  return out;
}

}  // namespace orbia::store
