// Sites, the workstations assigned to them, and the targets of promotions
// and reminders.
#include <set>

#include "postgresql/pg_store.h"

namespace orbia::store {

using pg::Connection;
using pg::transaction;
using pg::with_connection;

namespace {

// The target tables' statements.
struct TargetTable {
  const char* insert;
  const char* remove;
  const char* select_all;
  const char* select_one;
};

const TargetTable& table_of(pg::TargetKind kind) {
  static const TargetTable promotions{
      "INSERT INTO promocion_destinos (promocion_id, sede_id, device_id) VALUES ($1, $2, $3)",
      "DELETE FROM promocion_destinos WHERE promocion_id = $1",
      "SELECT promocion_id, sede_id, device_id FROM promocion_destinos "
      "ORDER BY promocion_id, sede_id, device_id COLLATE \"C\"",
      "SELECT sede_id, device_id FROM promocion_destinos WHERE promocion_id = $1 "
      "ORDER BY sede_id, device_id COLLATE \"C\""};
  static const TargetTable reminders{
      "INSERT INTO recordatorio_destinos (recordatorio_id, sede_id, device_id) VALUES ($1, $2, $3)",
      "DELETE FROM recordatorio_destinos WHERE recordatorio_id = $1",
      "SELECT recordatorio_id, sede_id, device_id FROM recordatorio_destinos "
      "ORDER BY recordatorio_id, sede_id, device_id COLLATE \"C\"",
      "SELECT sede_id, device_id FROM recordatorio_destinos WHERE recordatorio_id = $1 "
      "ORDER BY sede_id, device_id COLLATE \"C\""};
  static const TargetTable releases{
      "INSERT INTO actualizacion_destinos (actualizacion_id, sede_id, device_id) VALUES ($1, $2, $3)",
      "DELETE FROM actualizacion_destinos WHERE actualizacion_id = $1",
      "SELECT actualizacion_id, sede_id, device_id FROM actualizacion_destinos "
      "ORDER BY actualizacion_id, sede_id, device_id COLLATE \"C\"",
      "SELECT sede_id, device_id FROM actualizacion_destinos WHERE actualizacion_id = $1 "
      "ORDER BY sede_id, device_id COLLATE \"C\""};
  switch (kind) {
    case pg::TargetKind::Promotion: return promotions;
    case pg::TargetKind::Reminder: return reminders;
    case pg::TargetKind::Release: break;
  }
  return releases;
}

bool site_exists(Connection& c, Id id) { return !c.query("SELECT 1 FROM sedes WHERE id = $1", id).empty(); }

}  // namespace

void pg::write_target(Connection& c, TargetKind kind, Id owner, const Target& t) {
  const auto& table = table_of(kind);
  c.query(table.remove, owner);
  for (Id sede : t.sedes) c.query(table.insert, owner, sede, std::nullopt);
  for (const auto& device : t.equipos) c.query(table.insert, owner, std::nullopt, device);
}

std::unordered_map<Id, Target> pg::read_targets(Connection& c, TargetKind kind) {
  std::unordered_map<Id, Target> out;
  // Rows come sorted by site, then device: each list is ascending already.
  for (auto row : c.query(table_of(kind).select_all)) {
    auto& t = out[row.int64(0)];
    if (!row.is_null(1)) t.sedes.push_back(row.int64(1));
    if (!row.is_null(2)) t.equipos.push_back(row.text(2));
  }
  return out;
}

Target pg::read_target(Connection& c, TargetKind kind, Id owner) {
  Target t;
  for (auto row : c.query(table_of(kind).select_one, owner)) {
    if (!row.is_null(0)) t.sedes.push_back(row.int64(0));
    if (!row.is_null(1)) t.equipos.push_back(row.text(1));
  }
  return t;
}

std::vector<Site> PostgresStore::list_sites() {
  return with_connection(pool_, [](Connection& c) {
    std::vector<Site> out;
    for (auto row : c.query("SELECT s.id, s.nombre, (SELECT COUNT(*) FROM dispositivos d WHERE d.sede_id = "
                            "s.id), s.created_at "
                            "FROM sedes s ORDER BY s.clave COLLATE \"C\", s.id"))
      out.push_back({row.int64(0), row.text(1), row.int64(2), row.int64(3)});
    return out;
  });
}

Outcome PostgresStore::create_site(std::string_view nombre, std::string_view clave, Id* new_id) {
  return write([&](Connection& c) {
    if (!c.query("SELECT 1 FROM sedes WHERE clave = $1", clave).empty()) return Outcome::Conflict;
    auto r = c.query("INSERT INTO sedes (nombre, clave, created_at) VALUES ($1, $2, $3) RETURNING id", nombre,
                     clave, unix_now());
    if (new_id) *new_id = r.first().int64(0);
    return Outcome::Done;
  });
}

Outcome PostgresStore::rename_site(Id id, std::string_view nombre, std::string_view clave) {
  return write([&](Connection& c) {
    if (!site_exists(c, id)) return Outcome::NotFound;
    if (!c.query("SELECT 1 FROM sedes WHERE clave = $1 AND id <> $2", clave, id).empty())
      return Outcome::Conflict;
    c.query("UPDATE sedes SET nombre = $2, clave = $3 WHERE id = $1", id, nombre, clave);
    return Outcome::Done;
  });
}

Outcome PostgresStore::delete_site(Id id, std::int64_t now_ms, SiteUse* use) {
  return write([&](Connection& c) {
    if (!site_exists(c, id)) return Outcome::NotFound;
    SiteUse u;
    u.promociones =
        c.query("SELECT COUNT(DISTINCT promocion_id) FROM promocion_destinos WHERE sede_id = $1", id)
            .first()
            .int64(0);
    u.recordatorios = c.query(
                           "SELECT COUNT(DISTINCT t.recordatorio_id) FROM recordatorio_destinos t "
                           "JOIN recordatorios r ON r.id = t.recordatorio_id "
                           "WHERE t.sede_id = $1 AND r.expires_at_ms > $2",
                           id, now_ms)
                          .first()
                          .int64(0);
    if (use) *use = u;
    if (u.promociones > 0 || u.recordatorios > 0) return Outcome::Refused;
    c.query("DELETE FROM sedes WHERE id = $1", id);
    pg::bump_generation(c);
    return Outcome::Done;
  });
}

Outcome PostgresStore::assign_site(const std::vector<std::string>& device_ids, std::optional<Id> sede_id,
                                   std::int64_t* changed) {
  std::int64_t n = 0;
  const auto outcome = write([&](Connection& c) {
    n = 0;
    if (sede_id && !site_exists(c, *sede_id)) return Outcome::NotFound;
    // Every id is checked before anything is written: the transaction
    // commits whatever is left, so a refusal must come first.
    for (const auto& device : device_ids)
      if (c.query("SELECT 1 FROM dispositivos WHERE device_id = $1", device).empty()) return Outcome::Refused;
    for (const auto& device : device_ids)
      n +=
          c.query("UPDATE dispositivos SET sede_id = $2 WHERE device_id = $1 AND sede_id IS DISTINCT FROM $2",
                  device, sede_id)
              .affected();
    if (n > 0) pg::bump_generation(c);
    return Outcome::Done;
  });
  if (changed && outcome == Outcome::Done) *changed = n;
  return outcome;
}

std::vector<Id> PostgresStore::missing_sites(const std::vector<Id>& ids) {
  return with_connection(pool_, [&](Connection& c) {
    std::vector<Id> out;
    for (Id id : ids)
      if (!site_exists(c, id)) out.push_back(id);
    return out;
  });
}

std::vector<DeviceSite> PostgresStore::device_sites() {
  return with_connection(pool_, [](Connection& c) {
    std::vector<DeviceSite> out;
    for (auto row : c.query("SELECT device_id, sede_id FROM dispositivos WHERE sede_id IS NOT NULL"))
      out.push_back({row.text(0), row.int64(1)});
    return out;
  });
}

std::optional<Id> PostgresStore::site_of_device(std::string_view device_id) {
  return with_connection(pool_, [&](Connection& c) -> std::optional<Id> {
    auto r = c.query("SELECT sede_id FROM dispositivos WHERE device_id = $1", device_id);
    if (r.empty()) return std::nullopt;
    return r.first().opt_int64(0);
  });
}

std::optional<std::vector<std::string>> PostgresStore::target_device_ids(const Target& t) {
  return with_connection(pool_, [&](Connection& c) -> std::optional<std::vector<std::string>> {
    std::set<std::string> ids(t.equipos.begin(), t.equipos.end());
    for (Id sede : t.sedes) {
      if (!site_exists(c, sede)) return std::nullopt;
      for (auto row : c.query("SELECT device_id FROM dispositivos WHERE sede_id = $1", sede))
        ids.insert(row.text(0));
    }
    return std::vector<std::string>(ids.begin(), ids.end());
  });
}

}  // namespace orbia::store
