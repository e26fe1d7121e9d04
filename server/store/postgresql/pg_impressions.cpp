// Proof of view: hourly impression rows and their daily roll-ups, batch
// dedup, and the statistics read from the roll-ups.
#include "impression_rollup.h"
#include "postgresql/pg_store.h"

namespace orbia::store {

using pg::Connection;
using pg::transaction;
using pg::with_connection;

namespace {

// The workstation's number in the reach bitmaps, given at its first impression.
std::int64_t device_number(Connection& c, std::string_view device_id) {
  // ON CONFLICT DO NOTHING would return no row for a known workstation, so the number is read by a
  // second statement that serves new and known ones alike.
  c.query("INSERT INTO impresiones_equipos (device_id) VALUES ($1) ON CONFLICT DO NOTHING", device_id);
  return c.query("SELECT numero FROM impresiones_equipos WHERE device_id = $1", device_id).first().int64(0);
}

// The days in range, narrowed to one laboratory when asked ($3 is NULL otherwise).
constexpr const char* kDays =
    "SELECT d.promocion_id, s.titulo, s.laboratorio_id, s.laboratorio, d.impresiones, d.segundos, d.equipos, "
    "d.dia FROM impresiones_dia d JOIN impresiones_promociones s ON s.promocion_id = d.promocion_id "
    "WHERE d.dia >= $1 AND d.dia < $2 AND ($3::bigint IS NULL OR s.laboratorio_id = $3)";
// In PostgreSQL the SUM of a bigint column is a numeric; the cast makes it a 64-bit integer that
// row.int64() can read. Hours without impressions produce no row.
constexpr const char* kHourlySeries =
    "SELECT h.hora, SUM(h.impresiones)::bigint, SUM(h.segundos) FROM impresiones_hora h "
    "JOIN impresiones_promociones s ON s.promocion_id = h.promocion_id "
    "WHERE h.hora >= $1 AND h.hora < $2 AND ($3::bigint IS NULL OR s.laboratorio_id = $3) GROUP BY 1 ORDER "
    "BY 1";
// The fourth column is the group's reach: 1 if the workstation had any impression in the range,
// and 0 if it only added seconds. The name falls back to the id when the device is unregistered or
// unnamed.
constexpr const char* kByDevice =
    "SELECT e.device_id, COALESCE((SELECT NULLIF(d.nombre, '') FROM dispositivos d WHERE d.device_id = "
    "e.device_id), e.device_id), SUM(e.impresiones)::bigint, (SUM(e.impresiones) > 0)::int, SUM(e.segundos) "
    "FROM impresiones_equipo_dia e WHERE e.dia >= $1 AND e.dia < $2 GROUP BY 1";
// One laboratory's workstations: only the hourly rows know which promotion
// each workstation showed.
constexpr const char* kByDeviceOfLaboratory =
    "SELECT h.device_id, COALESCE((SELECT NULLIF(d.nombre, '') FROM dispositivos d WHERE d.device_id = "
    "h.device_id), h.device_id), SUM(h.impresiones)::bigint, (SUM(h.impresiones) > 0)::int, SUM(h.segundos) "
    "FROM impresiones_hora h JOIN impresiones_promociones s ON s.promocion_id = h.promocion_id "
    "WHERE h.hora >= $1 AND h.hora < $2 AND s.laboratorio_id = $3 GROUP BY 1";

}  // namespace

// Copies the title and laboratory that the statistics show, so they outlast the promotion. For a
// deleted promotion the SELECT finds nothing and the last copy stays as it was.
void pg::snapshot_promotion(Connection& c, Id id) {
  c.query(
      "INSERT INTO impresiones_promociones (promocion_id, titulo, laboratorio_id, laboratorio) "
      "SELECT p.id, p.titulo, p.laboratorio_id, COALESCE(l.nombre, '') FROM promociones p "
      "LEFT JOIN laboratorios l ON l.id = p.laboratorio_id WHERE p.id = $1 "
      "ON CONFLICT (promocion_id) DO UPDATE SET titulo = excluded.titulo, "
      "laboratorio_id = excluded.laboratorio_id, laboratorio = excluded.laboratorio",
      id);
}

// The batch id and all its counts are committed together. A batch that failed left no trace and
// can be sent again in full, while one that was stored is recognised and adds nothing.
ImpressionBatchResult PostgresStore::record_impressions(std::string_view device_id, std::string_view batch_id,
                                                        const std::vector<ImpressionEntry>& entries) {
  return transaction(
      pool_,
      [&](Connection& c) {
        ImpressionBatchResult result;
        const auto now = unix_now();
        // This insert is the duplicate test. If the same batch arrives twice at once, the second
        // insert waits for the first transaction and then finds the conflict.
        if (c.query("INSERT INTO impresiones_lotes (device_id, lote, recibido) VALUES ($1, $2, $3) "
                    "ON CONFLICT DO NOTHING",
                    device_id, batch_id, now)
                .affected() == 0) {
          result.duplicate = true;
          return result;
        }
        const auto number = device_number(c, device_id);
        for (const auto& e : entries) {
          pg::snapshot_promotion(c, e.promocion_id);
          // Looks at the copy and not at `promociones`, so late impressions of a deleted promotion
          // still count if it was ever copied. An id that never was is counted as ignored, and the
          // rest of the batch goes on.
          if (c.query("SELECT 1 FROM impresiones_promociones WHERE promocion_id = $1", e.promocion_id)
                  .empty()) {
            ++result.ignored;
            continue;
          }
          c.query(
              "INSERT INTO impresiones_hora (hora, promocion_id, device_id, impresiones, segundos) "
              "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (hora, promocion_id, device_id) DO UPDATE SET "
              "impresiones = impresiones_hora.impresiones + excluded.impresiones, "
              "segundos = impresiones_hora.segundos + excluded.segundos",
              e.hora, e.promocion_id, device_id, e.impresiones, e.segundos);
          const auto day = day_of(e.hora);
          // The day's row is locked while its reach is read and written back, so
          // batches from many workstations (on many servers) add up.
          c.query(
              "INSERT INTO impresiones_dia (dia, promocion_id, impresiones, segundos, equipos) "
              "VALUES ($1, $2, 0, 0, ''::bytea) ON CONFLICT DO NOTHING",
              day, e.promocion_id);
          // FOR UPDATE can lock only a row that exists, which is why an empty one is inserted
          // first. A batch that had to wait here reads the row as the other one committed it, with
          // its bits included.
          std::string reach =
              c.query("SELECT equipos FROM impresiones_dia WHERE dia = $1 AND promocion_id = $2 FOR UPDATE",
                      day, e.promocion_id)
                  .first()
                  .bytes(0);
          // Seconds alone (a view going on past the hour) reach nobody new.
          if (e.impresiones > 0) set_bit(reach, number);
          // Counts are added to the row's, but the bitmap is replaced whole, since `reach` already
          // holds the earlier bits. A row with 10 impressions and bits 1 and 4 that receives 3
          // from workstation 6 ends with 13 and bits 1, 4 and 6.
          c.query(
              "INSERT INTO impresiones_dia (dia, promocion_id, impresiones, segundos, equipos) "
              "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (dia, promocion_id) DO UPDATE SET "
              "impresiones = impresiones_dia.impresiones + excluded.impresiones, "
              "segundos = impresiones_dia.segundos + excluded.segundos, equipos = excluded.equipos",
              day, e.promocion_id, e.impresiones, e.segundos, pg::Bytes{reach});
          c.query(
              "INSERT INTO impresiones_equipo_dia (dia, device_id, impresiones, segundos) VALUES ($1, $2, "
              "$3, $4) "
              "ON CONFLICT (dia, device_id) DO UPDATE SET "
              "impresiones = impresiones_equipo_dia.impresiones + excluded.impresiones, "
              "segundos = impresiones_equipo_dia.segundos + excluded.segundos",
              day, device_id, e.impresiones, e.segundos);
          ++result.stored;
        }
        // Batch ids are remembered for kBatchMemorySeconds; a batch sent again after that would be
        // counted as new.
        c.query("DELETE FROM impresiones_lotes WHERE recibido < $1", now - kBatchMemorySeconds);
        return result;
      },
      pg::Isolation::ReadCommitted);
}

// Folds the daily rows into the answer, then adds what they cannot give: groups by workstation or
// site, and the hourly series. The same `from` and `to` bound the day and hour columns, so the
// parts agree when both fall on day boundaries.
StatsAnswer PostgresStore::impression_stats(const StatsQuery& q) {
  return with_connection(pool_, [&](Connection& c) {
    const std::optional<std::int64_t> lab = q.laboratorio_id;
    StatsFold fold(q);
    for (auto row : c.query(kDays, q.from, q.to, lab)) {
      const auto bits = row.bytes(6);
      fold.add({row.int64(0), row.text(1), row.opt_int64(2), row.text(3), row.int64(4), row.real(5), bits,
                row.int64(7)});
    }
    StatsAnswer a = fold.take();
    // Sites have no roll-up of their own: they start from the workstation groups, which are merged
    // below.
    if (q.by == StatsGrouping::Device || q.by == StatsGrouping::Site) {
      auto r = lab ? c.query(kByDeviceOfLaboratory, q.from, q.to, lab) : c.query(kByDevice, q.from, q.to);
      for (auto row : r)
        a.grupos.push_back({row.text(0), row.text(1), "", row.int64(2), row.int64(3), row.real(4)});
    }
    if (q.by == StatsGrouping::Site) {
      // Maps each workstation to its site's id and name. The inner join leaves out those without a
      // site, so group_by_site() must cope with ids missing from the map.
      SiteOfDevice site_of;
      for (auto row :
           c.query("SELECT d.device_id, s.id, s.nombre FROM dispositivos d JOIN sedes s ON s.id = d.sede_id"))
        site_of[row.text(0)] = {std::to_string(row.int64(1)), row.text(2)};
      a.grupos = group_by_site(std::move(a.grupos), site_of);
    }
    // Sorted only now, because workstation and site groups are added after the fold.
    sort_groups(a);
    if (q.hourly_series) {
      for (auto row : c.query(kHourlySeries, q.from, q.to, lab))
        a.serie.push_back({row.int64(0), row.int64(1), row.real(2)});
    }
    return a;
  });
}

}  // namespace orbia::store
