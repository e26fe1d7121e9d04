// Embed health: link checks and workstation failure reports.
#include "sqlite_store.h"

namespace orbia::store {

using sqlite::Transaction;

// Keeps one check per promotion, the latest, and drops the failures reported for its earlier
// addresses in the same transaction.
void SqliteStore::record_link_check(Id promocion_id, std::string_view url, std::string_view aviso) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  // Selecting through EXISTS makes a promotion deleted in the meantime insert nothing, where plain
  // values would break the foreign key.
  conn->prepare(
          "INSERT INTO enlace_revisiones (promocion_id, url, aviso, revisado_at) "
          "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM promociones WHERE id = ?1) "
          "ON CONFLICT (promocion_id) DO UPDATE SET url = excluded.url, aviso = excluded.aviso, "
          "revisado_at = excluded.revisado_at")
      .bind_all(promocion_id, url, aviso, unix_now())
      .run();
  conn->prepare("DELETE FROM enlace_fallos WHERE promocion_id = ?1 AND url <> ?2")
      .bind_all(promocion_id, url)
      .run();
  tx.commit();
}

// Returns how many reports named an existing promotion, not how many rows changed: a report sent
// twice counts both times but leaves one row.
std::int64_t SqliteStore::record_embed_reports(std::string_view device_id,
                                               const std::vector<EmbedReport>& reports) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  std::int64_t known = 0;
  const auto now = unix_now();
  for (const auto& r : reports) {
    {
      auto st = conn->prepare("SELECT 1 FROM promociones WHERE id = ?1");
      st.bind_all(r.promocion_id);
      // A report on a deleted promotion is passed over, and the rest of the batch is still stored.
      if (!st.step()) continue;
    }
    ++known;
    if (r.failed) {
      conn->prepare(
              "INSERT INTO enlace_fallos (promocion_id, device_id, url, motivo, visto_at) VALUES (?1, ?2, "
              "?3, ?4, ?5) "
              "ON CONFLICT (promocion_id, device_id) DO UPDATE SET url = excluded.url, motivo = "
              "excluded.motivo, "
              "visto_at = excluded.visto_at")
          .bind_all(r.promocion_id, device_id, r.url, r.motivo, now)
          .run();
    } else {
      // The address must match too: a late success for the old address must not clear a failure
      // recorded for the new one.
      conn->prepare("DELETE FROM enlace_fallos WHERE promocion_id = ?1 AND device_id = ?2 AND url = ?3")
          .bind_all(r.promocion_id, device_id, r.url)
          .run();
    }
  }
  tx.commit();
  return known;
}

std::vector<EmbedHealth> SqliteStore::embed_health() {
  auto conn = pool_.acquire();
  EmbedHealthRows rows;
  {
    // Checks without a warning are skipped here, but their rows still matter below, where the
    // address decides which failures count.
    auto st = conn->prepare("SELECT promocion_id, aviso FROM enlace_revisiones WHERE aviso <> ''");
    while (st.step()) rows.warning(st.int64(0), st.text(1));
  }
  // Failures count only for the address checked last (or, for a promotion
  // saved before checks existed, whatever address the workstations framed).
  auto st = conn->prepare(
      "SELECT f.promocion_id, f.motivo, COUNT(*) FROM enlace_fallos f "
      "LEFT JOIN enlace_revisiones r ON r.promocion_id = f.promocion_id "
      "WHERE r.url IS NULL OR r.url = f.url GROUP BY 1, 2 ORDER BY 1, 3 DESC, 2");
  while (st.step()) rows.failures(st.int64(0), st.text(1), st.int64(2));
  return rows.take();
}

}  // namespace orbia::store
