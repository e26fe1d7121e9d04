// Workstations and what they file or receive: devices and their presence,
// intervention requests, reminders, support tickets and releases.
#include "postgresql/pg_store.h"
#include "retention.h"
#include "rollout_rules.h"
#include "row_readers.h"

namespace orbia::store {

using pg::Connection;
using pg::transaction;
using pg::with_connection;

namespace {

using namespace retention;

// Puts the machine online under `node`, which takes the row over from whichever node held it
// before. The presence row always gets the latest name and user code, while the registered device
// has only its blanks filled in below.
void write_connected(Connection& c, std::string_view device_id, std::string_view device_name,
                     std::optional<std::string_view> user_code, std::int64_t now,
                     std::string_view node = "") {
  c.query(
      "INSERT INTO presencia (device_id, online, last_seen, nombre, user_code, nodo) VALUES ($1, 1, $2, $3, $4, $5) "
      "ON CONFLICT (device_id) DO UPDATE SET online = 1, last_seen = $2, nombre = $3, user_code = $4, nodo = $5",
      device_id, now, device_name, user_code, node);
  // A name or user code given at registration wins over what the machine says on connecting, so
  // these two updates touch empty values only.
  c.query("UPDATE dispositivos SET nombre = $2 WHERE device_id = $1 AND nombre = ''", device_id, device_name);
  c.query(
      "UPDATE dispositivos SET user_code = $2 WHERE device_id = $1 AND (user_code IS NULL OR user_code = '')",
      device_id, user_code);
}

// Only the node that holds the id may take it offline.
void write_disconnected(Connection& c, std::string_view device_id, std::int64_t now,
                        std::string_view node = "") {
  c.query("UPDATE presencia SET online = 0, last_seen = $2 WHERE device_id = $1 AND nodo = $3", device_id,
          now, node);
}

// Bounds the rows of machines that are not registered, first by age and then by number. Rows that
// are online or belong to a registered device are left alone.
void prune_unregistered(Connection& c, std::int64_t older_than, std::int64_t keep) {
  c.query(
      "DELETE FROM presencia WHERE online = 0 AND last_seen < $1 "
      "AND device_id NOT IN (SELECT device_id FROM dispositivos)",
      older_than);
  // The inner query picks the `keep` rows seen most recently and the outer one deletes the rest.
  // With `keep` at 2 and rows last seen at 10, 20 and 30, the one at 10 goes.
  c.query(
      "DELETE FROM presencia WHERE online = 0 AND device_id NOT IN (SELECT device_id FROM dispositivos) "
      "AND device_id NOT IN (SELECT device_id FROM presencia WHERE online = 0 "
      "AND device_id NOT IN (SELECT device_id FROM dispositivos) ORDER BY last_seen DESC LIMIT $1)",
      keep);
}

}  // namespace

// Registering again replaces the name and the user code, even with an absent one, and moves
// last_register. registered_at is set by the first insert and stays.
void PostgresStore::upsert_device(std::string_view device_id, std::string_view nombre,
                                  std::optional<std::string_view> user_code) {
  with_connection(pool_, [&](Connection& c) {
    c.query(
        "INSERT INTO dispositivos (device_id, nombre, user_code, registered_at, last_register) "
        "VALUES ($1, $2, $3, $4, $4) ON CONFLICT (device_id) DO UPDATE SET nombre = $2, user_code = $3, "
        "last_register = $4",
        device_id, nombre, user_code, unix_now());
  });
}

std::vector<Device> PostgresStore::list_devices() {
  return with_connection(pool_, [](Connection& c) {
    // With each machine, the newest command sent to it (by insertion order).
    std::vector<Device> out;
    // LATERAL lets the subquery run for each device, and ON TRUE keeps devices that have had no
    // command, with NULL in those columns. `n` settles commands created in the same millisecond.
    // Last seen is the later of the last registration and the last presence, so a device that has
    // registered but not connected still has a time.
    for (auto row : c.query(
             "SELECT d.device_id, d.nombre, d.user_code, COALESCE(p.online, 0), "
             "GREATEST(d.last_register, COALESCE(p.last_seen, 0)), c.comando, c.enviado_por, c.global, "
             "c.creado_ms, c.expira_ms, c.entregado_ms, c.ejecutado_ms, c.rechazo, c.reemplazado, d.sede_id, "
             "s.nombre FROM dispositivos d LEFT JOIN presencia p ON p.device_id = d.device_id "
             "LEFT JOIN sedes s ON s.id = d.sede_id "
             "LEFT JOIN LATERAL (SELECT * FROM comandos WHERE device_id = d.device_id "
             "ORDER BY creado_ms DESC, n DESC LIMIT 1) c ON TRUE "
             "ORDER BY lower(d.nombre) COLLATE \"C\", d.device_id COLLATE \"C\""))
      out.push_back(rows::device(row));
    return out;
  });
}

bool PostgresStore::delete_device(std::string_view device_id) {
  // It leaves its site, and with it what its site was shown.
  return write([&](Connection& c) {
    // An unknown device returns here, before the generation is bumped or an audit entry is due.
    if (c.query("DELETE FROM dispositivos WHERE device_id = $1", device_id).affected() == 0) return false;
    pg::bump_generation(c);
    write_due_audit(c);
    return true;
  });
}

// Takes every row offline, whichever node it belongs to. The filter on `online` spares rows that
// are already offline a needless rewrite, and their last_seen is kept as it was.
void PostgresStore::reset_presence() {
  transaction(
      pool_,
      [&](Connection& c) {
        c.query("UPDATE presencia SET online = 0 WHERE online <> 0");
        prune_unregistered(c, unix_now() - kUnregisteredPresenceSeconds, kUnregisteredPresenceRows);
      },
      pg::Isolation::ReadCommitted);
}

// Records the connection under the empty node name, the one device_disconnected() uses, so these
// two belong together. An empty id is ignored.
void PostgresStore::device_connected(std::string_view device_id, std::string_view device_name,
                                     std::optional<std::string_view> user_code) {
  if (device_id.empty()) return;
  transaction(pool_,
              [&](Connection& c) { write_connected(c, device_id, device_name, user_code, unix_now()); });
}

// Matches only a row held under the empty node name; a machine that apply_presence() has since put
// under a named node stays online.
void PostgresStore::device_disconnected(std::string_view device_id) {
  if (device_id.empty()) return;
  with_connection(pool_, [&](Connection& c) { write_disconnected(c, device_id, unix_now()); });
}

// Writes a batch of changes in one transaction and in the order given, so the last change for a
// machine is the one that stands.
void PostgresStore::apply_presence(const std::vector<Change>& changes) {
  const auto now = unix_now();
  // Once a minute is enough to keep the table bounded.
  const bool prune = now - last_presence_prune_ >= 60;
  // Decided and noted outside the transaction, so a second attempt at it prunes just as the first
  // would have. If it fails for good, the next pruning waits for the minute to pass.
  if (prune) last_presence_prune_ = now;
  transaction(
      pool_,
      [&](Connection& c) {
        for (const auto& ch : changes) {
          if (ch.device_id.empty()) continue;
          // A change with a name and `online` false does both steps: the first stores the name and
          // puts the row under this node, which lets the second match it and take it offline. A
          // change with no name that is still online writes nothing.
          if (ch.device_name) {
            write_connected(c, ch.device_id, *ch.device_name,
                            ch.user_code ? std::optional<std::string_view>(*ch.user_code) : std::nullopt, now,
                            ch.node);
          }
          if (!ch.online) write_disconnected(c, ch.device_id, now, ch.node);
        }
        if (prune) prune_unregistered(c, now - kUnregisteredPresenceSeconds, kUnregisteredPresenceRows);
      },
      pg::Isolation::ReadCommitted);
}

// Each node calls this to say that it is alive and to take offline the machines of nodes that have
// gone quiet. Its own beat is written first, in the same transaction.
void PostgresStore::presence_heartbeat(std::string_view node, std::int64_t now_ms, std::int64_t timeout_ms) {
  transaction(
      pool_,
      [&](Connection& c) {
        c.query(
            "INSERT INTO nodos (nodo, latido_ms) VALUES ($1, $2) ON CONFLICT (nodo) DO UPDATE SET latido_ms = $2",
            node, now_ms);
        // With now_ms at 100000 and a timeout of 30000, nodes whose last beat is before 70000 lose
        // their machines. So do names with no row in `nodos`, the empty one included. The calling
        // node's machines are exempt whatever its beat says. last_seen is in seconds, hence the
        // division by 1000.
        c.query(
            "UPDATE presencia SET online = 0, last_seen = $3 WHERE online = 1 AND nodo <> $1 "
            "AND nodo NOT IN (SELECT nodo FROM nodos WHERE latido_ms >= $2)",
            node, now_ms - timeout_ms, now_ms / 1000);
        // Nodes gone for long are forgotten (each run of a node has a name of its own).
        c.query("DELETE FROM nodos WHERE latido_ms < $1", now_ms - std::int64_t{24} * 3600 * 1000);
      },
      pg::Isolation::ReadCommitted);
}

// Counts machines online on other nodes whose last beat is at or after live_since_ms, so rows left
// behind by a dead node do not count even before a heartbeat clears them. A null `among` counts
// all machines, an empty one counts none, and an id listed twice is counted twice.
std::size_t PostgresStore::online_elsewhere(std::string_view node, std::int64_t live_since_ms,
                                            const std::vector<std::string>* among) {
  return with_connection(pool_, [&](Connection& c) {
    // Among ids: one index lookup per id (a prepared `= ANY($3)` compares
    // every other node's row with every id).
    auto n = among ? c.query(
                         "SELECT COUNT(*) FROM unnest($3::text[]) AS ids(id) "
                         "JOIN presencia p ON p.device_id = ids.id JOIN nodos n ON n.nodo = p.nodo "
                         "WHERE p.online = 1 AND p.nodo <> $1 AND n.latido_ms >= $2",
                         node, live_since_ms, *among)
                   : c.query(
                         "SELECT COUNT(*) FROM presencia p JOIN nodos n ON n.nodo = p.nodo "
                         "WHERE p.online = 1 AND p.nodo <> $1 AND n.latido_ms >= $2",
                         node, live_since_ms);
    return static_cast<std::size_t>(n.first().int64(0));
  });
}

// A single statement needs no transaction() around it, and RETURNING gives the new id without a
// second query.
Id PostgresStore::create_intervention(std::string_view pc_id, std::string_view user_code,
                                      std::string_view tipo, std::string_view motivo) {
  auto conn = pool_.acquire();
  return conn
      ->query(
          "INSERT INTO intervenciones (pc_id, user_code, tipo, motivo, estado, created_at) "
          "VALUES ($1, $2, $3, $4, 'pendiente', $5) RETURNING id",
          pc_id, user_code, tipo, motivo, unix_now())
      .first()
      .int64(0);
}

// Oldest request first. The LEFT JOINs keep a request whose machine has neither a registration nor
// a presence row.
std::vector<Intervention> PostgresStore::list_pending_interventions() {
  return with_connection(pool_, [](Connection& c) {
    // The machine's registered name, else the name it gave on its realtime
    // connection, else its id.
    std::vector<Intervention> out;
    for (auto row : c.query("SELECT i.id, i.pc_id, COALESCE(NULLIF(d.nombre, ''), NULLIF(p.nombre, ''), "
                            "i.pc_id), i.user_code, "
                            "i.tipo, i.motivo, i.estado, i.created_at FROM intervenciones i "
                            "LEFT JOIN dispositivos d ON d.device_id = i.pc_id LEFT JOIN presencia p ON "
                            "p.device_id = i.pc_id "
                            "WHERE i.estado = 'pendiente' ORDER BY i.id"))
      out.push_back(rows::intervention(row));
    return out;
  });
}

Outcome PostgresStore::answer_intervention(Id id, std::string_view estado, Id answered_by) {
  return transaction(pool_, [&](Connection& c) {
    auto r = c.query("SELECT estado FROM intervenciones WHERE id = $1", id);
    if (r.empty()) return Outcome::NotFound;
    // Only a pending request can be answered: a later answer gets Conflict, and the first one
    // keeps its time and its author.
    if (r.first().text(0) != "pendiente") return Outcome::Conflict;
    c.query("UPDATE intervenciones SET estado = $1, answered_at = $2, answered_by = $3 WHERE id = $4", estado,
            unix_now(), answered_by, id);
    write_due_audit(c);
    return Outcome::Done;
  });
}

// Stores the reminder, its target and its message row in one transaction, so that none is found
// without the others. The copy returned carries the new id and the creation time.
Reminder PostgresStore::create_reminder(const Reminder& r) {
  return transaction(pool_, [&](Connection& c) {
    Reminder out = r;
    out.created_at = unix_now();
    out.id =
        c.query(
             "INSERT INTO recordatorios (mensaje, imagen_url, duracion_pantalla, created_by, expires_at_ms, "
             "created_at) VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
             r.mensaje, r.imagen_url, r.duracion_pantalla, r.created_by, r.expires_at_ms, out.created_at)
            .first()
            .int64(0);
    // The target and the message key are both built on the id, so they have to follow the insert
    // that creates it.
    pg::write_target(c, pg::TargetKind::Reminder, out.id, r.destino);
    // Named for its receipts: the machines that display it report against it.
    c.query(
        "INSERT INTO mensajes (clave, tipo, usuario_id, texto, creado_ms, expira_ms) "
        "VALUES ($1, 'recordatorio', $2, substr($3, 1, 200), $4, $5) ON CONFLICT DO NOTHING",
        reminder_message_key(out.id), r.created_by, r.mensaje, out.created_at * 1000, r.expires_at_ms);
    // The id exists only since the insert above, so it is passed along for the audit entry.
    write_due_audit(c, WriteFacts::created(out.id));
    return out;
  });
}

// The reminders and their targets come from two queries. The snapshot makes both see the same
// state; otherwise a reminder removed or added in between could be listed without its target. One
// that expires exactly at now_ms is already left out.
std::vector<Reminder> PostgresStore::list_active_reminders(std::int64_t now_ms) {
  return transaction(
      pool_,
      [&](Connection& c) {
        std::vector<Reminder> out;
        for (auto row : c.query(
                 "SELECT id, mensaje, imagen_url, duracion_pantalla, created_by, expires_at_ms, created_at "
                 "FROM recordatorios WHERE expires_at_ms > $1 ORDER BY id DESC",
                 now_ms))
          out.push_back(rows::reminder(row));
        auto targets = pg::read_targets(c, pg::TargetKind::Reminder);
        for (auto& r : out)
          if (auto t = targets.find(r.id); t != targets.end()) r.destino = std::move(t->second);
        return out;
      },
      pg::Isolation::Snapshot);
}

// The digest of the owner's key is stored with the ticket, and find_owned_ticket() asks for the
// same digest before it shows the ticket again.
Id PostgresStore::create_ticket(const Ticket& t, std::string_view owner_key_digest) {
  auto conn = pool_.acquire();
  return conn
      ->query(
          "INSERT INTO soportes (nombre, descripcion, foto, estado, created_at, clave_digest) "
          "VALUES ($1, $2, $3, 'nuevo', $4, $5) RETURNING id",
          t.nombre, t.descripcion, t.foto, unix_now(), owner_key_digest)
      .first()
      .int64(0);
}

namespace {
// Macros rather than constants, so that each query's own WHERE or ORDER BY joins on as an adjacent
// string literal. The row readers take columns by position, so a change to a column list needs the
// same change in its reader.
#define TICKET_SELECT "SELECT " ORBIA_TICKET_COLUMNS "FROM soportes "
#define RELEASE_SELECT "SELECT " ORBIA_RELEASE_COLUMNS "FROM actualizaciones "
}  // namespace

std::vector<Ticket> PostgresStore::list_tickets() {
  return with_connection(pool_, [](Connection& c) {
    std::vector<Ticket> out;
    for (auto row : c.query(TICKET_SELECT "ORDER BY id DESC")) out.push_back(rows::ticket(row));
    return out;
  });
}

// PostgreSQL counts the rows matched, not the rows altered, so setting the state a ticket already
// has still returns true. False means that there is no such ticket, and then no audit entry is
// written.
bool PostgresStore::set_ticket_state(Id id, std::string_view estado) {
  return transaction(
      pool_,
      [&](Connection& c) {
        if (c.query("UPDATE soportes SET estado = $1 WHERE id = $2", estado, id).affected() == 0)
          return false;
        write_due_audit(c);
        return true;
      },
      pg::Isolation::ReadCommitted);
}

// Without an `estado` COALESCE keeps the ticket's present one. A new answer replaces the earlier
// one and its time.
bool PostgresStore::answer_ticket(Id id, std::string_view respuesta, std::optional<std::string_view> estado) {
  return transaction(
      pool_,
      [&](Connection& c) {
        if (c.query("UPDATE soportes SET respuesta = $1, respondido_at = $2, estado = COALESCE($3, estado) "
                    "WHERE id = $4",
                    respuesta, unix_now(), estado, id)
                .affected() == 0)
          return false;
        write_due_audit(c);
        return true;
      },
      pg::Isolation::ReadCommitted);
}

// The digest is part of the lookup, so a wrong key and an unknown ticket give the same empty
// result.
std::optional<Ticket> PostgresStore::find_owned_ticket(Id id, std::string_view owner_key_digest) {
  return with_connection(pool_, [&](Connection& c) -> std::optional<Ticket> {
    auto r = c.query(TICKET_SELECT "WHERE id = $1 AND clave_digest = $2", id, owner_key_digest);
    if (r.empty()) return std::nullopt;
    return rows::ticket(r.first());
  });
}

std::vector<Release> PostgresStore::list_releases() {
  return with_connection(pool_, [](Connection& c) {
    std::vector<Release> out;
    for (auto row : c.query(RELEASE_SELECT "WHERE retirada = 0 ORDER BY id DESC"))
      out.push_back(rows::release(row));
    // A release with no entry among the targets keeps the `destino` that rows::release() left in
    // it.
    auto targets = pg::read_targets(c, pg::TargetKind::Release);
    for (auto& r : out)
      if (auto t = targets.find(r.id); t != targets.end()) r.destino = std::move(t->second);
    return out;
  });
}

// `accept` is given the version of the last release created, or nullopt for the first one, and
// decides whether the new one may follow. It can run again if the transaction is attempted again,
// so it should have no side effects. When it refuses, nothing is written and new_id is untouched.
Outcome PostgresStore::create_release(const Release& rel,
                                      const std::function<bool(const std::optional<std::string>&)>& accept,
                                      Id* new_id) {
  return transaction(pool_, [&](Connection& c) {
    std::optional<std::string> newest;
    // Withdrawn ones included: a version number is never used twice.
    auto r = c.query("SELECT version FROM actualizaciones ORDER BY id DESC LIMIT 1");
    if (!r.empty()) newest = r.first().text(0);
    if (!accept(newest)) return Outcome::Refused;
    auto ins = c.query(
        "INSERT INTO actualizaciones (version, notas, plataforma, archivo, firma, created_by, created_at, "
        "porcentaje, estado, max_fallos) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 'activa', $9) RETURNING id",
        rel.version, rel.notas, rel.plataforma, rel.archivo, rel.firma, rel.created_by, unix_now(),
        static_cast<std::int64_t>(rel.porcentaje), rel.max_fallos);
    const Id id = ins.first().int64(0);
    pg::write_target(c, pg::TargetKind::Release, id, rel.destino);
    if (new_id) *new_id = id;
    write_due_audit(c);
    return Outcome::Done;
  });
}

// Finds the release by id or by version. The one not given is NULL, which equals nothing in SQL,
// so it cannot match by accident; with neither, the result is empty.
std::optional<Release> PostgresStore::withdraw_release(std::optional<Id> id,
                                                       std::optional<std::string> version) {
  return transaction(pool_, [&](Connection& c) -> std::optional<Release> {
    auto r = c.query(RELEASE_SELECT "WHERE retirada = 0 AND (id = $1 OR version = $2)", id, version);
    if (r.empty()) return std::nullopt;
    auto found = rows::release(r.first());
    // The row is marked and not deleted: create_release() still sees its version, and
    // record_update_result() can still file reports against it.
    c.query("UPDATE actualizaciones SET retirada = 1 WHERE id = $1", found.id);
    write_due_audit(c, WriteFacts::named(found.version));
    return found;
  });
}

// Works on a copy of the release: apply_change() either alters the copy or refuses, and a refusal
// leaves the database as it was.
Outcome PostgresStore::change_rollout(Id id, const RolloutChange& change, Release* after) {
  return transaction(pool_, [&](Connection& c) {
    // Locked: two widenings at once apply one after the other.
    auto found = c.query(RELEASE_SELECT "WHERE retirada = 0 AND id = $1 FOR UPDATE", id);
    if (found.empty()) return Outcome::NotFound;
    auto r = rows::release(found.first());
    // The target is kept apart from the release row and has to be loaded before apply_change() is
    // given the release. It is written back only when the change names a target.
    r.destino = pg::read_target(c, pg::TargetKind::Release, id);
    if (!rollout::apply_change(r, change)) return Outcome::Refused;
    if (change.destino) pg::write_target(c, pg::TargetKind::Release, id, r.destino);
    c.query("UPDATE actualizaciones SET porcentaje = $2, estado = $3 WHERE id = $1", id,
            static_cast<std::int64_t>(r.porcentaje), r.estado);
    // Moved from `r` only here, after its last use in the update above.
    if (after) *after = std::move(r);
    return Outcome::Done;
  });
}

// Files one workstation's report about a release. An unknown version gives NotFound, an
// unregistered device Refused, and a release not offered to that device Conflict; none of these
// stores anything. A report that passes is stored, and a failure may then stop the rollout.
UpdateReportAnswer PostgresStore::record_update_result(std::string_view version, const UpdateResult& result,
                                                       const std::function<bool(const Release&)>& offered) {
  return transaction(pool_, [&](Connection& c) {
    UpdateReportAnswer answer;
    // Withdrawn ones too: a workstation may have installed one before. The
    // row is locked so concurrent failures are counted one after the other.
    auto found = c.query(RELEASE_SELECT "WHERE version = $1 FOR UPDATE", std::string(version));
    if (found.empty()) {
      answer.outcome = Outcome::NotFound;
      return answer;
    }
    auto r = rows::release(found.first());
    if (c.query("SELECT 1 FROM dispositivos WHERE device_id = $1", result.device_id).empty()) {
      answer.outcome = Outcome::Refused;
      return answer;
    }
    // `offered` judges the whole release, so its target has to be loaded first.
    r.destino = pg::read_target(c, pg::TargetKind::Release, r.id);
    if (!offered(r)) {
      answer.outcome = Outcome::Conflict;
      return answer;
    }
    auto before = c.query(
        "SELECT instalada, version, motivo FROM actualizacion_resultados WHERE actualizacion_id = $1 AND "
        "device_id = $2",
        r.id, result.device_id);
    // The same report sent again is flagged as repeated and ends here, without touching the stored
    // time or the failure count. If the flag, version or reason differs, the new report replaces
    // the old one.
    if (!before.empty()) {
      auto row = before.first();
      if ((row.int64(0) != 0) == result.instalada && row.text(1) == result.version &&
          row.text(2) == result.motivo) {
        answer.repeated = true;
        return answer;
      }
    }
    c.query(
        "INSERT INTO actualizacion_resultados (actualizacion_id, device_id, instalada, version, motivo, "
        "recibido_ms) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (actualizacion_id, device_id) DO UPDATE SET "
        "instalada = excluded.instalada, version = excluded.version, motivo = excluded.motivo, "
        "recibido_ms = excluded.recibido_ms",
        r.id, result.device_id, static_cast<std::int64_t>(result.instalada ? 1 : 0), result.version,
        result.motivo, unix_now_ms());
    // Each device has one row per release, so this counts devices whose latest report is a
    // failure, not attempts. With max_fallos at 3 the third failing device leaves the release
    // active and the fourth stops it. Without a max_fallos, failures do not stop it, and one no
    // longer 'activa' is left as it is.
    if (!result.instalada && r.estado == "activa" && r.max_fallos) {
      auto n = c.query(
          "SELECT COUNT(*) FROM actualizacion_resultados WHERE actualizacion_id = $1 AND instalada = 0",
          r.id);
      if (n.first().int64(0) > *r.max_fallos) {
        c.query("UPDATE actualizaciones SET estado = 'detenida' WHERE id = $1", r.id);
        answer.stopped = true;
      }
    }
    return answer;
  });
}

// Each row holds a count for one release, and add_tally_row() folds the rows of the same release
// into a single tally.
std::unordered_map<Id, UpdateTally> PostgresStore::update_tallies() {
  return with_connection(pool_, [](Connection& c) {
    std::unordered_map<Id, UpdateTally> out;
    for (auto row : c.query(ORBIA_UPDATE_TALLY_QUERY))
      rollout::add_tally_row(out, row.int64(0), row.int64(1) != 0, row.text(2), row.int64(3));
    return out;
  });
}

}  // namespace orbia::store
