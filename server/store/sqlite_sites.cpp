// Sites, the workstations assigned to them, and the targets of promotions
// and reminders.
#include <algorithm>
#include <map>
#include <set>

#include "sqlite_store.h"

namespace orbia::store {

using sqlite::Transaction;

namespace {

// The target tables and the column naming what each row targets for.
struct TargetTable {
  const char* insert;
  const char* remove;
  const char* select_all;
  const char* select_one;
};

const TargetTable& table_of(TargetKind kind) {
  static const TargetTable promotions{
      "INSERT INTO promocion_destinos (promocion_id, sede_id, device_id) VALUES (?1, ?2, ?3)",
      "DELETE FROM promocion_destinos WHERE promocion_id = ?1",
      "SELECT promocion_id, sede_id, device_id FROM promocion_destinos ORDER BY promocion_id, sede_id, "
      "device_id",
      "SELECT sede_id, device_id FROM promocion_destinos WHERE promocion_id = ?1 ORDER BY sede_id, "
      "device_id"};
  static const TargetTable reminders{
      "INSERT INTO recordatorio_destinos (recordatorio_id, sede_id, device_id) VALUES (?1, ?2, ?3)",
      "DELETE FROM recordatorio_destinos WHERE recordatorio_id = ?1",
      "SELECT recordatorio_id, sede_id, device_id FROM recordatorio_destinos "
      "ORDER BY recordatorio_id, sede_id, device_id",
      "SELECT sede_id, device_id FROM recordatorio_destinos WHERE recordatorio_id = ?1 ORDER BY sede_id, "
      "device_id"};
  static const TargetTable releases{
      "INSERT INTO actualizacion_destinos (actualizacion_id, sede_id, device_id) VALUES (?1, ?2, ?3)",
      "DELETE FROM actualizacion_destinos WHERE actualizacion_id = ?1",
      "SELECT actualizacion_id, sede_id, device_id FROM actualizacion_destinos "
      "ORDER BY actualizacion_id, sede_id, device_id",
      "SELECT sede_id, device_id FROM actualizacion_destinos WHERE actualizacion_id = ?1 ORDER BY sede_id, "
      "device_id"};
  switch (kind) {
    case TargetKind::Promotion: return promotions;
    case TargetKind::Reminder: return reminders;
    case TargetKind::Release: break;
  }
  return releases;
}

std::int64_t count_of(sqlite::Connection& conn, const char* sql, Id id, std::int64_t now_ms = 0) {
  auto st = conn.prepare(sql);
  st.bind(1, id);
  if (now_ms) st.bind(2, now_ms);
  st.step();
  return st.int64(0);
}

}  // namespace

void write_target(sqlite::Connection& conn, TargetKind kind, Id owner, const Target& t) {
  const auto& table = table_of(kind);
  conn.prepare(table.remove).bind_all(owner).run();
  for (Id sede : t.sedes)
    conn.prepare(table.insert).bind_all(owner, sede, std::optional<std::string>()).run();
  for (const auto& device : t.equipos)
    conn.prepare(table.insert).bind_all(owner, std::optional<Id>(), device).run();
}

std::unordered_map<Id, Target> read_targets(sqlite::Connection& conn, TargetKind kind) {
  std::unordered_map<Id, Target> out;
  auto st = conn.prepare(table_of(kind).select_all);
  while (st.step()) {
    auto& t = out[st.int64(0)];
    if (!st.is_null(1)) t.sedes.push_back(st.int64(1));
    if (!st.is_null(2)) t.equipos.push_back(st.text(2));
  }
  // Rows come sorted by site, then device: each list is ascending already.
  return out;
}

Target read_target(sqlite::Connection& conn, TargetKind kind, Id owner) {
  Target t;
  auto st = conn.prepare(table_of(kind).select_one);
  st.bind_all(owner);
  while (st.step()) {
    if (!st.is_null(0)) t.sedes.push_back(st.int64(0));
    if (!st.is_null(1)) t.equipos.push_back(st.text(1));
  }
  return t;
}

std::vector<Site> SqliteStore::list_sites() {
  auto conn = pool_.acquire();
  auto st = conn->prepare(
      "SELECT s.id, s.nombre, (SELECT COUNT(*) FROM dispositivos d WHERE d.sede_id = s.id), s.created_at "
      "FROM sedes s ORDER BY s.clave, s.id");
  std::vector<Site> out;
  while (st.step()) out.push_back({st.int64(0), st.text(1), st.int64(2), st.int64(3)});
  return out;
}

Outcome SqliteStore::create_site(std::string_view nombre, std::string_view clave, Id* new_id) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  {
    auto st = conn->prepare("SELECT 1 FROM sedes WHERE clave = ?1");
    st.bind_all(clave);
    if (st.step()) return Outcome::Conflict;
  }
  conn->prepare("INSERT INTO sedes (nombre, clave, created_at) VALUES (?1, ?2, ?3)")
      .bind_all(nombre, clave, unix_now())
      .run();
  if (new_id) *new_id = conn->last_insert_id();
  tx.commit();
  return Outcome::Done;
}

Outcome SqliteStore::rename_site(Id id, std::string_view nombre, std::string_view clave) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  {
    auto st = conn->prepare("SELECT 1 FROM sedes WHERE id = ?1");
    st.bind_all(id);
    if (!st.step()) return Outcome::NotFound;
  }
  {
    auto st = conn->prepare("SELECT 1 FROM sedes WHERE clave = ?1 AND id <> ?2");
    st.bind_all(clave, id);
    if (st.step()) return Outcome::Conflict;
  }
  conn->prepare("UPDATE sedes SET nombre = ?2, clave = ?3 WHERE id = ?1").bind_all(id, nombre, clave).run();
  tx.commit();
  return Outcome::Done;
}

Outcome SqliteStore::delete_site(Id id, std::int64_t now_ms, SiteUse* use) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  if (count_of(*conn, "SELECT COUNT(*) FROM sedes WHERE id = ?1", id) == 0) return Outcome::NotFound;
  SiteUse u;
  u.promociones =
      count_of(*conn, "SELECT COUNT(DISTINCT promocion_id) FROM promocion_destinos WHERE sede_id = ?1", id);
  u.recordatorios = count_of(*conn,
                             "SELECT COUNT(DISTINCT t.recordatorio_id) FROM recordatorio_destinos t "
                             "JOIN recordatorios r ON r.id = t.recordatorio_id "
                             "WHERE t.sede_id = ?1 AND r.expires_at_ms > ?2",
                             id, now_ms);
  if (use) *use = u;
  if (u.promociones > 0 || u.recordatorios > 0) return Outcome::Refused;
  conn->prepare("DELETE FROM sedes WHERE id = ?1").bind_all(id).run();
  tx.commit();
  bump();
  return Outcome::Done;
}

Outcome SqliteStore::assign_site(const std::vector<std::string>& device_ids, std::optional<Id> sede_id,
                                 std::int64_t* changed) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  if (sede_id && count_of(*conn, "SELECT COUNT(*) FROM sedes WHERE id = ?1", *sede_id) == 0)
    return Outcome::NotFound;
  std::int64_t n = 0;
  for (const auto& device : device_ids) {
    {
      auto st = conn->prepare("SELECT 1 FROM dispositivos WHERE device_id = ?1");
      st.bind_all(device);
      if (!st.step()) return Outcome::Refused;
    }
    conn->prepare("UPDATE dispositivos SET sede_id = ?2 WHERE device_id = ?1 AND sede_id IS NOT ?2")
        .bind_all(device, sede_id)
        .run();
    n += conn->changes();
  }
  tx.commit();
  if (n > 0) bump();
  if (changed) *changed = n;
  return Outcome::Done;
}

std::vector<Id> SqliteStore::missing_sites(const std::vector<Id>& ids) {
  auto conn = pool_.acquire();
  std::vector<Id> out;
  for (Id id : ids)
    if (count_of(*conn, "SELECT COUNT(*) FROM sedes WHERE id = ?1", id) == 0) out.push_back(id);
  return out;
}

std::vector<DeviceSite> SqliteStore::device_sites() {
  auto conn = pool_.acquire();
  auto st = conn->prepare("SELECT device_id, sede_id FROM dispositivos WHERE sede_id IS NOT NULL");
  std::vector<DeviceSite> out;
  while (st.step()) out.push_back({st.text(0), st.int64(1)});
  return out;
}

std::optional<Id> SqliteStore::site_of_device(std::string_view device_id) {
  auto conn = pool_.acquire();
  auto st = conn->prepare("SELECT sede_id FROM dispositivos WHERE device_id = ?1");
  st.bind_all(device_id);
  if (!st.step()) return std::nullopt;
  return st.opt_int64(0);
}

std::optional<std::vector<std::string>> SqliteStore::target_device_ids(const Target& t) {
  auto conn = pool_.acquire();
  std::set<std::string> ids(t.equipos.begin(), t.equipos.end());
  for (Id sede : t.sedes) {
    if (count_of(*conn, "SELECT COUNT(*) FROM sedes WHERE id = ?1", sede) == 0) return std::nullopt;
    auto st = conn->prepare("SELECT device_id FROM dispositivos WHERE sede_id = ?1");
    st.bind_all(sede);
    while (st.step()) ids.insert(st.text(0));
  }
  return std::vector<std::string>(ids.begin(), ids.end());
}

}  // namespace orbia::store
