// Embed health: link checks and workstation failure reports (the SQLite
// backend's sqlite_embeds.cpp says what each does).
#include "postgresql/pg_store.h"

namespace orbia::store {

using pg::Connection;
using pg::transaction;
using pg::with_connection;

// The insert takes its row from a SELECT with WHERE EXISTS, so a promotion deleted while its link
// was being checked gets no row, and no error either.
void PostgresStore::record_link_check(Id promocion_id, std::string_view url, std::string_view aviso) {
  transaction(pool_, [&](Connection& c) {
    c.query(
        "INSERT INTO enlace_revisiones (promocion_id, url, aviso, revisado_at) "
        "SELECT $1, $2, $3, $4 WHERE EXISTS (SELECT 1 FROM promociones WHERE id = $1) "
        "ON CONFLICT (promocion_id) DO UPDATE SET url = excluded.url, aviso = excluded.aviso, "
        "revisado_at = excluded.revisado_at",
        promocion_id, url, aviso, unix_now());
    // Failures reported for another address say nothing about the one just checked, so they go in
    // the same transaction.
    c.query("DELETE FROM enlace_fallos WHERE promocion_id = $1 AND url <> $2", promocion_id, url);
  });
}

// Returns how many reports named a promotion that exists; the others are skipped without failing
// the batch.
std::int64_t PostgresStore::record_embed_reports(std::string_view device_id,
                                                 const std::vector<EmbedReport>& reports) {
  return transaction(pool_, [&](Connection& c) {
    std::int64_t known = 0;
    const auto now = unix_now();
    for (const auto& r : reports) {
      if (c.query("SELECT 1 FROM promociones WHERE id = $1", r.promocion_id).empty()) continue;
      ++known;
      // Each workstation has one failure row per promotion, which a newer failure replaces. A
      // success removes it only when the address matches, so a late success for an old address
      // leaves a failure of the new one in place.
      if (r.failed)
        c.query(
            "INSERT INTO enlace_fallos (promocion_id, device_id, url, motivo, visto_at) "
            "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (promocion_id, device_id) DO UPDATE SET "
            "url = excluded.url, motivo = excluded.motivo, visto_at = excluded.visto_at",
            r.promocion_id, device_id, r.url, r.motivo, now);
      else
        c.query("DELETE FROM enlace_fallos WHERE promocion_id = $1 AND device_id = $2 AND url = $3",
                r.promocion_id, device_id, r.url);
    }
    return known;
  });
}

std::vector<EmbedHealth> PostgresStore::embed_health() {
  return with_connection(pool_, [](Connection& c) {
    EmbedHealthRows rows;
    for (auto row : c.query("SELECT promocion_id, aviso FROM enlace_revisiones WHERE aviso <> ''"))
      rows.warning(row.int64(0), row.text(1));
    // A failure counts when the promotion has no check yet or its check was of the same address.
    // Three workstations failing with one reason and two with another give two rows, 3 before 2;
    // equal counts are ordered by the reason's bytes.
    for (auto row : c.query("SELECT f.promocion_id, f.motivo, COUNT(*) FROM enlace_fallos f "
                            "LEFT JOIN enlace_revisiones r ON r.promocion_id = f.promocion_id "
                            "WHERE r.url IS NULL OR r.url = f.url GROUP BY 1, 2 "
                            "ORDER BY 1, 3 DESC, f.motivo COLLATE \"C\""))
      rows.failures(row.int64(0), row.text(1), row.int64(2));
    return rows.take();
  });
}

}  // namespace orbia::store
