// Proof of view: hourly impression rows and their daily roll-ups, batch
// dedup, and the statistics read from the roll-ups.
#include <map>
#include <unordered_map>

#include "impression_rollup.h"
#include "sqlite_store.h"

namespace orbia::store {

using sqlite::Transaction;

namespace {

// The workstation's number in the reach bitmaps, given at its first impression.
std::int64_t device_number(sqlite::Connection& conn, std::string_view device_id) {
  // An existing row wins the conflict and keeps its number, so the select below finds a row
  // whether or not the workstation is new. That is why the result of step() is not checked.
  conn.prepare("INSERT INTO impresiones_equipos (device_id) VALUES (?1) ON CONFLICT DO NOTHING")
      .bind_all(device_id)
      .run();
  auto st = conn.prepare("SELECT numero FROM impresiones_equipos WHERE device_id = ?1");
  st.bind_all(device_id);
  st.step();
  return st.int64(0);
}

// The days in range, narrowed to one laboratory when asked (?3 is NULL otherwise).
constexpr const char* kDays =
    "SELECT d.promocion_id, s.titulo, s.laboratorio_id, s.laboratorio, d.impresiones, d.segundos, d.equipos, "
    "d.dia "
    "FROM impresiones_dia d JOIN impresiones_promociones s ON s.promocion_id = d.promocion_id "
    "WHERE d.dia >= ?1 AND d.dia < ?2 AND (?3 IS NULL OR s.laboratorio_id = ?3)";
// Both bounds follow the daily query: from is included, to is not. An hour without rows yields no
// point, so the series can have gaps.
constexpr const char* kHourlySeries =
    "SELECT h.hora, SUM(h.impresiones), SUM(h.segundos) FROM impresiones_hora h "
    "JOIN impresiones_promociones s ON s.promocion_id = h.promocion_id "
    "WHERE h.hora >= ?1 AND h.hora < ?2 AND (?3 IS NULL OR s.laboratorio_id = ?3) GROUP BY 1 ORDER BY 1";
// A workstation with no row in dispositivos, or with an empty nombre there, is shown under its
// device_id. The fourth column is 1 or 0: a workstation with 40 seconds but no impressions gets 0.
constexpr const char* kByDevice =
    "SELECT e.device_id, COALESCE((SELECT NULLIF(d.nombre, '') FROM dispositivos d WHERE d.device_id = "
    "e.device_id), "
    "e.device_id), SUM(e.impresiones), SUM(e.impresiones) > 0, SUM(e.segundos) FROM impresiones_equipo_dia e "
    "WHERE e.dia >= ?1 AND e.dia < ?2 GROUP BY 1";
// The same over a long period: most of the table is read anyway, and in
// workstation order the grouping needs no sort.
constexpr const char* kByDeviceLong =
    "SELECT e.device_id, COALESCE((SELECT NULLIF(d.nombre, '') FROM dispositivos d WHERE d.device_id = "
    "e.device_id), "
    "e.device_id), SUM(e.impresiones), SUM(e.impresiones) > 0, SUM(e.segundos) "
    "FROM impresiones_equipo_dia e INDEXED BY impresiones_equipo_dia_equipo "
    "WHERE e.dia >= ?1 AND e.dia < ?2 GROUP BY 1";
// One laboratory's workstations: only the hourly rows know which promotion
// each workstation showed.
constexpr const char* kByDeviceOfLaboratory =
    "SELECT h.device_id, COALESCE((SELECT NULLIF(d.nombre, '') FROM dispositivos d WHERE d.device_id = "
    "h.device_id), "
    "h.device_id), SUM(h.impresiones), SUM(h.impresiones) > 0, SUM(h.segundos) FROM impresiones_hora h "
    "JOIN impresiones_promociones s ON s.promocion_id = h.promocion_id "
    "WHERE h.hora >= ?1 AND h.hora < ?2 AND s.laboratorio_id = ?3 GROUP BY 1";

// Workstation figures summed per site: the device's group key is its id and
// its `equipos` is 1 when it showed anything.
std::vector<StatsGroup> by_site(sqlite::Connection& conn, std::vector<StatsGroup> devices) {
  // The inner join leaves out workstations without a site, so site_of has no entry for them.
  SiteOfDevice site_of;
  auto st =
      conn.prepare("SELECT d.device_id, s.id, s.nombre FROM dispositivos d JOIN sedes s ON s.id = d.sede_id");
  while (st.step()) site_of[st.text(0)] = {std::to_string(st.int64(1)), st.text(2)};
  return group_by_site(std::move(devices), site_of);
}

}  // namespace

// The title and laboratory a promotion has now, kept for its statistics.
void snapshot_promotion(sqlite::Connection& conn, Id id) {
  // For an id no longer in promociones the SELECT gives no row, nothing is written and an earlier
  // snapshot stays as it was. The WHERE also keeps SQLite from reading ON CONFLICT as a join
  // condition.
  conn.prepare(
          "INSERT INTO impresiones_promociones (promocion_id, titulo, laboratorio_id, laboratorio) "
          "SELECT p.id, p.titulo, p.laboratorio_id, COALESCE(l.nombre, '') FROM promociones p "
          "LEFT JOIN laboratorios l ON l.id = p.laboratorio_id WHERE p.id = ?1 "
          "ON CONFLICT(promocion_id) DO UPDATE SET titulo = excluded.titulo, "
          "laboratorio_id = excluded.laboratorio_id, laboratorio = excluded.laboratorio")
      .bind_all(id)
      .run();
}

// Stores one batch from one workstation in a single transaction: the batch id, the hourly rows and
// both daily roll-ups are committed together, so a batch id is never kept without its figures.
ImpressionBatchResult SqliteStore::record_impressions(std::string_view device_id, std::string_view batch_id,
                                                      const std::vector<ImpressionEntry>& entries) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  ImpressionBatchResult result;
  const auto now = unix_now();
  conn->prepare(
          "INSERT INTO impresiones_lotes (device_id, lote, recibido) VALUES (?1, ?2, ?3) ON CONFLICT DO "
          "NOTHING")
      .bind_all(device_id, batch_id, now)
      .run();
  // No changed row means this batch id was already stored, so its entries must not be added a
  // second time. The insert did nothing, and returning before the commit loses nothing.
  if (conn->changes() == 0) {
    result.duplicate = true;
    return result;
  }
  const auto number = device_number(*conn, device_id);
  for (const auto& e : entries) {
    snapshot_promotion(*conn, e.promocion_id);
    bool known = false;
    {
      // The check reads the snapshots, not promociones. Views of a promotion deleted in the
      // meantime still count, because deleting it leaves a snapshot behind. An id with no snapshot
      // either is only counted as ignored.
      auto st = conn->prepare("SELECT 1 FROM impresiones_promociones WHERE promocion_id = ?1");
      st.bind_all(e.promocion_id);
      known = st.step();
    }
    if (!known) {
      ++result.ignored;
      continue;
    }
    // Figures for the same hour, promotion and workstation add up: with 3 impressions stored, an
    // entry with 2 makes 5.
    conn->prepare(
            "INSERT INTO impresiones_hora (hora, promocion_id, device_id, impresiones, segundos) "
            "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO UPDATE SET impresiones = impresiones + "
            "excluded.impresiones, "
            "segundos = segundos + excluded.segundos")
        .bind_all(e.hora, e.promocion_id, device_id, e.impresiones, e.segundos)
        .run();
    // Hours and days are both filtered by the same from and to in the statistics, so the two keys
    // must stay on one time scale.
    const auto day = day_of(e.hora);
    std::string reach;
    {
      // The bitmap is read, changed here and written back whole, which is only correct while both
      // steps share the transaction. Without a row for the day, reach starts empty.
      auto st = conn->prepare("SELECT equipos FROM impresiones_dia WHERE dia = ?1 AND promocion_id = ?2");
      st.bind_all(day, e.promocion_id);
      if (st.step()) reach = std::string(st.blob(0));
    }
    // Seconds alone (a view going on past the hour) reach nobody new.
    if (e.impresiones > 0) set_bit(reach, number);
    // Impressions and seconds are added, but equipos is replaced: reach already holds the bits
    // stored before plus this workstation's.
    conn->prepare(
            "INSERT INTO impresiones_dia (dia, promocion_id, impresiones, segundos, equipos) VALUES (?1, ?2, "
            "?3, ?4, ?5) "
            "ON CONFLICT DO UPDATE SET impresiones = impresiones + excluded.impresiones, "
            "segundos = segundos + excluded.segundos, equipos = excluded.equipos")
        .bind_all(day, e.promocion_id, e.impresiones, e.segundos, sqlite::Blob{reach})
        .run();
    // This roll-up sums all promotions of a workstation and keeps no promotion id, so it cannot
    // answer for a single laboratory.
    conn->prepare(
            "INSERT INTO impresiones_equipo_dia (dia, device_id, impresiones, segundos) VALUES (?1, ?2, ?3, "
            "?4) "
            "ON CONFLICT DO UPDATE SET impresiones = impresiones + excluded.impresiones, "
            "segundos = segundos + excluded.segundos")
        .bind_all(day, device_id, e.impresiones, e.segundos)
        .run();
    ++result.stored;
  }
  // Batch ids are kept for kBatchMemorySeconds. A batch sent again after its row has gone is taken
  // as new and added again.
  conn->prepare("DELETE FROM impresiones_lotes WHERE recibido < ?1")
      .bind_all(now - kBatchMemorySeconds)
      .run();
  tx.commit();
  return result;
}

// The daily rows always feed the fold, which gives the answer its base. Grouping by workstation or
// site then adds groups from a second query, since the daily rows hold only a bitmap of who was
// reached.
StatsAnswer SqliteStore::impression_stats(const StatsQuery& q) {
  auto conn = pool_.acquire();
  const std::optional<std::int64_t> lab = q.laboratorio_id;
  StatsFold fold(q);
  {
    auto st = conn->prepare(kDays);
    st.bind_all(q.from, q.to, lab);
    while (st.step()) {
      fold.add({st.int64(0), st.text(1), st.opt_int64(2), st.text(3), st.int64(4), st.real(5), st.blob(6),
                st.int64(7)});
    }
  }
  StatsAnswer a = fold.take();
  if (q.by == StatsGrouping::Device || q.by == StatsGrouping::Site) {
    // The period is compared in seconds, and a period of exactly kLongPeriodDays already counts as
    // long.
    const bool long_period = q.to - q.from >= kLongPeriodDays * kStatsDaySeconds;
    // A laboratory filter decides first, whatever the length of the period. Only that statement
    // has a ?3, hence the two ways of binding below.
    auto st = conn->prepare(lab ? kByDeviceOfLaboratory : long_period ? kByDeviceLong : kByDevice);
    if (lab)
      st.bind_all(q.from, q.to, lab);
    else
      st.bind_all(q.from, q.to);
    while (st.step()) a.grupos.push_back({st.text(0), st.text(1), "", st.int64(2), st.int64(3), st.real(4)});
    // Sites are built from the workstation rows just read, so those must be complete before this
    // point.
    if (q.by == StatsGrouping::Site) a.grupos = by_site(*conn, std::move(a.grupos));
  }
  // Sorting comes last because grouping by site replaces the groups.
  sort_groups(a);
  if (q.hourly_series) {
    auto st = conn->prepare(kHourlySeries);
    st.bind_all(q.from, q.to, lab);
    while (st.step()) a.serie.push_back({st.int64(0), st.int64(1), st.real(2)});
  }
  return a;
}

}  // namespace orbia::store
