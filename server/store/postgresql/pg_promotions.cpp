// Promotions, their reports, the notices they cause, and laboratories.
#include "postgresql/pg_store.h"
#include "row_readers.h"

namespace orbia::store {

using pg::Connection;
using pg::transaction;
using pg::with_connection;

namespace {

#define PROMOTION_SELECT                                                    \
  "SELECT " ORBIA_PROMOTION_COLUMNS                                         \
  "FROM promociones p LEFT JOIN laboratorios l ON l.id = p.laboratorio_id " \
  "LEFT JOIN usuarios u ON u.id = p.created_by "

constexpr auto read_promotion = rows::promotion<pg::Row>;
constexpr auto read_laboratory = rows::laboratory<pg::Row>;

bool lab_exists(Connection& c, Id id) {
  return !c.query("SELECT 1 FROM laboratorios WHERE id = $1", id).empty();
}

std::optional<Promotion> promotion_by_id(Connection& c, Id id) {
  auto r = c.query(PROMOTION_SELECT "WHERE p.id = $1", id);
  if (r.empty()) return std::nullopt;
  auto p = read_promotion(r.first());
  p.destino = pg::read_target(c, pg::TargetKind::Promotion, id);
  return p;
}

}  // namespace

// Reads in one snapshot: the targets as they were with the promotions.
std::vector<Promotion> PostgresStore::list_promotions() {
  return transaction(
      pool_,
      [](Connection& c) {
        std::vector<Promotion> out;
        for (auto row : c.query(PROMOTION_SELECT "WHERE p.estado <> 'rechazada' ORDER BY p.orden, p.id"))
          out.push_back(read_promotion(row));
        auto targets = pg::read_targets(c, pg::TargetKind::Promotion);
        for (auto& p : out)
          if (auto t = targets.find(p.id); t != targets.end()) p.destino = std::move(t->second);
        return out;
      },
      pg::Isolation::Snapshot);
}

std::optional<Promotion> PostgresStore::find_promotion(Id id) {
  return transaction(
      pool_, [&](Connection& c) { return promotion_by_id(c, id); }, pg::Isolation::Snapshot);
}

bool PostgresStore::laboratory_exists(Id id) {
  return with_connection(pool_, [&](Connection& c) { return lab_exists(c, id); });
}

Id PostgresStore::create_promotion(const NewPromotion& p) {
  return write([&](Connection& c) {
    const auto orden = c.query("SELECT COALESCE(MAX(orden), 0) + 1 FROM promociones").first().int64(0);
    const auto now = unix_now();
    const auto& s = p.schedule;
    auto r = c.query(
        "INSERT INTO promociones (titulo, mensaje, intervalo_segundos, fijada, laboratorio_id, imagen_webp, "
        "imagen_original, url_externa, modo_programacion, fecha_inicio, fecha_fin, fecha_inicio2, "
        "fecha_fin2, "
        "multiples_fechas, meses, semanas_mes, dias_semana, orden, estado, created_by, created_at, "
        "updated_at, "
        "imagen_miniatura) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, 'activa', "
        "$19, "
        "$20, $20, $21) RETURNING id",
        p.titulo, p.mensaje, p.intervalo_segundos, p.fijada, p.laboratorio_id, rows::webp_of(p.imagen),
        rows::original_of(p.imagen), p.url_externa, s.modo_programacion, s.fecha_inicio, s.fecha_fin,
        s.fecha_inicio2, s.fecha_fin2, s.multiples_fechas, s.meses, s.semanas_mes, s.dias_semana, orden,
        p.created_by, now, rows::miniatura_of(p.imagen));
    const Id id = r.first().int64(0);
    pg::write_target(c, pg::TargetKind::Promotion, id, p.destino);
    pg::bump_generation(c);
    write_due_audit(c, WriteFacts::created(id));
    return id;
  });
}

Outcome PostgresStore::update_promotion(Id id, const PromotionChange& ch,
                                        std::optional<ImagePair>* replaced) {
  std::optional<ImagePair> old_images;
  const auto outcome = write([&](Connection& c) {
    auto found = promotion_by_id(c, id);
    if (!found) return Outcome::NotFound;
    Promotion cur = *found;
    if (ch.expected_version && *ch.expected_version != cur.version) return Outcome::Stale;
    if (ch.laboratorio_id && *ch.laboratorio_id && !lab_exists(c, **ch.laboratorio_id))
      return Outcome::Refused;
    old_images = rows::apply_change(cur, ch);
    // An edit is the author's answer to a rejection: the promotion goes back
    // into the list and the reason is cleared.
    const auto& s = cur.schedule;
    c.query(
        "UPDATE promociones SET titulo = $1, mensaje = $2, intervalo_segundos = $3, fijada = $4, "
        "laboratorio_id = $5, imagen_webp = $6, imagen_original = $7, url_externa = $8, modo_programacion = "
        "$9, "
        "fecha_inicio = $10, fecha_fin = $11, fecha_inicio2 = $12, fecha_fin2 = $13, multiples_fechas = $14, "
        "meses = $15, semanas_mes = $16, dias_semana = $17, estado = 'activa', rechazo_motivo = NULL, "
        "updated_at = $18, imagen_miniatura = $20, version = version + 1 WHERE id = $19",
        cur.titulo, cur.mensaje, cur.intervalo_segundos, cur.fijada, cur.laboratorio_id,
        rows::webp_of(cur.imagen), rows::original_of(cur.imagen), cur.url_externa, s.modo_programacion,
        s.fecha_inicio, s.fecha_fin, s.fecha_inicio2, s.fecha_fin2, s.multiples_fechas, s.meses,
        s.semanas_mes, s.dias_semana, unix_now(), id, rows::miniatura_of(cur.imagen));
    if (ch.destino) pg::write_target(c, pg::TargetKind::Promotion, id, *ch.destino);
    pg::bump_generation(c);
    write_due_audit(c);
    return Outcome::Done;
  });
  if (outcome == Outcome::Done && replaced) *replaced = old_images;
  return outcome;
}

Outcome PostgresStore::save_order(const std::vector<OrderEntry>& order) {
  return write([&](Connection& c) {
    // Every id is checked before anything is written: the transaction
    // commits whatever `work` leaves, so a refusal must come first.
    for (const auto& e : order)
      if (c.query("SELECT 1 FROM promociones WHERE id = $1", e.id).empty()) return Outcome::NotFound;
    for (const auto& e : order) c.query("UPDATE promociones SET orden = $1 WHERE id = $2", e.orden, e.id);
    pg::bump_generation(c);
    return Outcome::Done;
  });
}

std::optional<RemovedImages> PostgresStore::delete_promotion(Id id) {
  return write([&](Connection& c) -> std::optional<RemovedImages> {
    auto r =
        c.query("SELECT imagen_webp, imagen_original, imagen_miniatura FROM promociones WHERE id = $1", id);
    if (r.empty()) return std::nullopt;
    RemovedImages removed;
    if (auto pair = rows::image_pair(r.first())) removed.images.push_back(*pair);
    pg::snapshot_promotion(c, id);
    removed.count = c.query("DELETE FROM promociones WHERE id = $1", id).affected();
    pg::bump_generation(c);
    write_due_audit(c);
    return removed;
  });
}

RemovedImages PostgresStore::delete_all_promotions() {
  return write([&](Connection& c) {
    RemovedImages removed;
    for (auto row : c.query("SELECT imagen_webp, imagen_original, imagen_miniatura FROM promociones WHERE "
                            "imagen_webp IS NOT NULL "
                            "AND imagen_original IS NOT NULL"))
      removed.images.push_back(*rows::image_pair(row));
    c.query(
        "INSERT INTO impresiones_promociones (promocion_id, titulo, laboratorio_id, laboratorio) "
        "SELECT p.id, p.titulo, p.laboratorio_id, COALESCE(l.nombre, '') FROM promociones p "
        "LEFT JOIN laboratorios l ON l.id = p.laboratorio_id "
        "ON CONFLICT (promocion_id) DO UPDATE SET titulo = excluded.titulo, "
        "laboratorio_id = excluded.laboratorio_id, laboratorio = excluded.laboratorio");
    removed.count = c.query("DELETE FROM promociones").affected();
    pg::bump_generation(c);
    write_due_audit(c, WriteFacts::removed(removed.count));
    return removed;
  });
}

std::vector<ImagePair> PostgresStore::all_promotion_images() {
  return with_connection(pool_, [](Connection& c) {
    std::vector<ImagePair> out;
    for (auto row : c.query("SELECT COALESCE(imagen_webp, ''), COALESCE(imagen_original, ''), "
                            "COALESCE(imagen_miniatura, '') "
                            "FROM promociones"))
      out.push_back({row.text(0), row.text(1), row.text(2)});
    return out;
  });
}

std::optional<Id> PostgresStore::create_report(Id promocion_id, std::string_view motivo,
                                               std::string_view motivo_otro) {
  return write([&](Connection& c) -> std::optional<Id> {
    if (c.query("SELECT 1 FROM promociones WHERE id = $1", promocion_id).empty()) return std::nullopt;
    return c
        .query(
            "INSERT INTO reportes (promocion_id, motivo, motivo_otro, estado, created_at, updated_at) "
            "VALUES ($1, $2, $3, 'nuevo', $4, $4) RETURNING id",
            promocion_id, motivo, motivo_otro, unix_now())
        .first()
        .int64(0);
  });
}

std::vector<Report> PostgresStore::list_reports() {
  return with_connection(pool_, [](Connection& c) {
    std::vector<Report> out;
    for (auto row :
         c.query("SELECT r.id, r.promocion_id, r.estado, r.motivo, r.motivo_otro, r.created_at, p.titulo, "
                 "p.imagen_webp, u.username, p.estado FROM reportes r JOIN promociones p ON p.id = "
                 "r.promocion_id "
                 "LEFT JOIN usuarios u ON u.id = p.created_by ORDER BY r.id DESC"))
      out.push_back(rows::report(row));
    return out;
  });
}

namespace {
std::optional<std::pair<std::string, Id>> report_state(Connection& c, Id id) {
  auto r = c.query("SELECT estado, promocion_id FROM reportes WHERE id = $1", id);
  if (r.empty()) return std::nullopt;
  return std::make_pair(r.first().text(0), r.first().int64(1));
}
}  // namespace

Outcome PostgresStore::proceed_report(Id id) {
  return write([&](Connection& c) {
    auto cur = report_state(c, id);
    if (!cur) return Outcome::NotFound;
    if (cur->first != "nuevo") return Outcome::Conflict;
    c.query("UPDATE reportes SET estado = 'pendiente_revision', updated_at = $1 WHERE id = $2", unix_now(),
            id);
    write_due_audit(c);
    return Outcome::Done;
  });
}

Outcome PostgresStore::solve_report(Id id) {
  return write([&](Connection& c) {
    auto cur = report_state(c, id);
    if (!cur) return Outcome::NotFound;
    if (cur->first == "resuelto") return Outcome::Conflict;
    c.query("UPDATE reportes SET estado = 'resuelto', updated_at = $1 WHERE id = $2", unix_now(), id);
    write_due_audit(c);
    return Outcome::Done;
  });
}

Outcome PostgresStore::reject_report(Id id, std::string_view motivo,
                                     const std::function<std::string(const std::string&)>& notice) {
  return write([&](Connection& c) {
    auto cur = report_state(c, id);
    if (!cur) return Outcome::NotFound;
    if (cur->first == "resuelto") return Outcome::Conflict;
    const Id promo = cur->second;
    auto p = c.query("SELECT titulo, created_by FROM promociones WHERE id = $1", promo);
    if (p.empty()) return Outcome::NotFound;
    const std::string titulo = p.first().text(0);
    const auto author = p.first().opt_int64(1);
    const auto now = unix_now();
    c.query("UPDATE promociones SET estado = 'rechazada', rechazo_motivo = $1, updated_at = $2 WHERE id = $3",
            motivo, now, promo);
    c.query("UPDATE reportes SET estado = 'pendiente_revision', updated_at = $1 WHERE id = $2", now, id);
    if (author) {
      c.query(
          "INSERT INTO notificaciones (usuario_id, mensaje, leida, promocion_id, created_at) "
          "VALUES ($1, $2, 0, $3, $4)",
          *author, notice(titulo), promo, now);
    }
    pg::bump_generation(c);
    write_due_audit(c);
    return Outcome::Done;
  });
}

bool PostgresStore::delete_report(Id id) {
  return transaction(
      pool_,
      [&](Connection& c) {
        if (c.query("DELETE FROM reportes WHERE id = $1", id).affected() == 0) return false;
        write_due_audit(c);
        return true;
      },
      pg::Isolation::ReadCommitted);
}

std::vector<Notification> PostgresStore::list_notifications(Id user_id, int limit) {
  return with_connection(pool_, [&](Connection& c) {
    std::vector<Notification> out;
    for (auto row : c.query(
             "SELECT id, mensaje, leida, promocion_id, created_at FROM notificaciones WHERE usuario_id = $1 "
             "ORDER BY id DESC LIMIT $2",
             user_id, limit))
      out.push_back(rows::notification(row));
    return out;
  });
}

bool PostgresStore::mark_notification_read(Id id, Id user_id) {
  return with_connection(pool_, [&](Connection& c) {
    return c.query("UPDATE notificaciones SET leida = 1 WHERE id = $1 AND usuario_id = $2", id, user_id)
               .affected() > 0;
  });
}

std::vector<Laboratory> PostgresStore::list_laboratories() {
  return with_connection(pool_, [](Connection& c) {
    std::vector<Laboratory> out;
    for (auto row : c.query("SELECT l.id, l.nombre, u.username, l.created_at, l.version FROM laboratorios l "
                            "LEFT JOIN usuarios u ON u.id = l.created_by ORDER BY l.clave COLLATE \"C\""))
      out.push_back(read_laboratory(row));
    return out;
  });
}

Outcome PostgresStore::create_laboratory(std::string_view nombre, std::string_view clave,
                                         std::optional<Id> created_by, Id* new_id) {
  return write([&](Connection& c) {
    if (!c.query("SELECT 1 FROM laboratorios WHERE clave = $1", clave).empty()) return Outcome::Conflict;
    auto r = c.query(
        "INSERT INTO laboratorios (nombre, clave, created_by, created_at) VALUES ($1, $2, $3, $4) RETURNING "
        "id",
        nombre, clave, created_by, unix_now());
    if (new_id) *new_id = r.first().int64(0);
    return Outcome::Done;
  });
}

std::vector<Laboratory> PostgresStore::search_laboratories(std::string_view fragment, int limit) {
  return with_connection(pool_, [&](Connection& c) {
    // strpos() rather than LIKE: the fragment is matched literally, so "%"
    // or "_" typed by a user mean themselves. Names that start with it come
    // first.
    std::vector<Laboratory> out;
    for (auto row : c.query("SELECT l.id, l.nombre, u.username, l.created_at, l.version FROM laboratorios l "
                            "LEFT JOIN usuarios u ON u.id = l.created_by WHERE strpos(l.clave, $1) > 0 "
                            "ORDER BY strpos(l.clave, $1) <> 1, l.clave COLLATE \"C\" LIMIT $2",
                            fragment, limit))
      out.push_back(read_laboratory(row));
    return out;
  });
}

Outcome PostgresStore::rename_laboratory(Id id, std::string_view nombre, std::string_view clave,
                                         std::optional<std::int64_t> expected_version) {
  return write([&](Connection& c) {
    auto r = c.query("SELECT version FROM laboratorios WHERE id = $1", id);
    if (r.empty()) return Outcome::NotFound;
    if (expected_version && *expected_version != r.first().int64(0)) return Outcome::Stale;
    if (!c.query("SELECT 1 FROM laboratorios WHERE clave = $1 AND id <> $2", clave, id).empty())
      return Outcome::Conflict;
    c.query("UPDATE laboratorios SET nombre = $1, clave = $2, version = version + 1 WHERE id = $3", nombre,
            clave, id);
    // Promotions carry their laboratory's name.
    pg::bump_generation(c);
    return Outcome::Done;
  });
}

}  // namespace orbia::store
