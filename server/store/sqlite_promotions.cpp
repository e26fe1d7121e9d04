// Promotions, their reports, the notices they cause, and laboratories.
#include "row_readers.h"
#include "sqlite_store.h"

namespace orbia::store {

using sqlite::Statement;
using sqlite::Transaction;

namespace {

// The aliases p, l and u are the ones the shared column list relies on. The left joins keep
// promotions that have no laboratory or whose creator has no row.
constexpr const char* kPromotionSelect =
    "SELECT " ORBIA_PROMOTION_COLUMNS
    "FROM promociones p LEFT JOIN laboratorios l ON l.id = p.laboratorio_id "
    "LEFT JOIN usuarios u ON u.id = p.created_by ";

using rows::miniatura_of;
using rows::original_of;
using rows::webp_of;
// The readers take columns by position, so a select passed to them must list its columns in the
// order they expect.
constexpr auto read_promotion = rows::promotion<Statement>;
constexpr auto read_laboratory = rows::laboratory<Statement>;

// Works on the caller's connection, so inside a transaction the answer still holds when the caller
// writes.
bool lab_exists(sqlite::Connection& conn, Id id) {
  auto st = conn.prepare("SELECT 1 FROM laboratorios WHERE id = ?1");
  st.bind_all(id);
  return st.step();
}

}  // namespace

namespace {

// Promotions with equal orden fall back to their id, which keeps the order the same from one read
// to the next.
const std::string kListSql =
    std::string(kPromotionSelect) + "WHERE p.estado <> 'rechazada' ORDER BY p.orden, p.id";
const std::string kOneSql = std::string(kPromotionSelect) + "WHERE p.id = ?1";
// The list with each laboratory's version after the columns read_promotion reads.
constexpr const char* kListWithStampsSql =
    "SELECT " ORBIA_PROMOTION_COLUMNS
    ", l.version FROM promociones p LEFT JOIN laboratorios l ON l.id = p.laboratorio_id "
    "LEFT JOIN usuarios u ON u.id = p.created_by WHERE p.estado <> 'rechazada' ORDER BY p.orden, p.id";
// Positions count from 0: the shared columns take 0 to 27 and l.version comes next. Adding or
// removing a column in ORBIA_PROMOTION_COLUMNS means changing this number too.
constexpr int kLabVersionColumn = 28;

}  // namespace

// Gives every promotion that is not rejected, each with its target.
std::vector<Promotion> SqliteStore::list_promotions() {
  auto conn = pool_.acquire();
  // One read: the targets are taken in the same snapshot as the promotions.
  sqlite::ReadSnapshot snapshot(*conn);
  auto st = conn->prepare(kListSql.c_str());
  std::vector<Promotion> out;
  while (st.step()) out.push_back(read_promotion(st));
  // All targets are read at once and matched by id, instead of one query per promotion. A
  // promotion without an entry keeps its default destino.
  auto targets = read_targets(*conn, TargetKind::Promotion);
  for (auto& p : out)
    if (auto t = targets.find(p.id); t != targets.end()) p.destino = std::move(t->second);
  return out;
}

// Returns a stamp for every listed promotion and whole rows only for those known() turns down. The
// stamps are in list order, but the whole rows may not be, so match the two by id. known() runs
// while the connection and the snapshot are held.
PromotionListRead SqliteStore::read_promotion_list(const std::function<bool(const PromotionStamp&)>& known) {
  // Whole rows cost ten times what their stamps do: only those of
  // promotions the reader does not know are read, one at a time while
  // they are few (an edit or two), in one pass over the list otherwise.
  static constexpr const char* kStamps =
      "SELECT p.id, p.version, p.orden, p.updated_at, p.laboratorio_id, p.created_by "
      "FROM promociones p WHERE p.estado <> 'rechazada' ORDER BY p.orden, p.id";
  auto conn = pool_.acquire();
  sqlite::ReadSnapshot snapshot(*conn);
  PromotionListRead out;
  if (!known) {
    // A reader that knows nothing yet (the first version after start)
    // gets every row in full and the stamps from them, in one pass.
    {
      // Sized first: growing moves every promotion read so far, and their
      // texts, once per doubling.
      auto count = conn->prepare("SELECT COUNT(*) FROM promociones");
      // The count includes rejected promotions, so it can exceed the rows read below. It only
      // sizes the vectors.
      count.step();
      const auto rows = static_cast<std::size_t>(count.int64(0));
      out.full.reserve(rows);
      out.list.reserve(rows);
    }
    {
      auto st = conn->prepare(kListWithStampsSql);
      while (st.step()) {
        // The reference points into out.full and is valid only until the next emplace_back, so the
        // stamp is built from it at once.
        const auto& p = out.full.emplace_back(read_promotion(st));
        // A promotion without a laboratory has NULL in the joined version and gets 0 in its stamp.
        out.list.push_back({p.id,
                            p.version,
                            p.orden,
                            p.updated_at,
                            p.laboratorio_id,
                            st.is_null(kLabVersionColumn) ? 0 : st.int64(kLabVersionColumn),
                            p.created_by,
                            {}});
      }
    }
    auto targets = read_targets(*conn, TargetKind::Promotion);
    // Both vectors were filled in the same loop, so index i is the same promotion in each.
    for (std::size_t i = 0; i < out.full.size(); ++i)
      if (auto t = targets.find(out.full[i].id); t != targets.end()) {
        // The stamp takes a copy first, because the next line moves the target away.
        out.list[i].destino = t->second;
        out.full[i].destino = std::move(t->second);
      }
    return out;
  }
  // The laboratories are few: one lookup each, not one per promotion.
  std::unordered_map<Id, std::int64_t> lab_versions;
  {
    auto st = conn->prepare("SELECT id, version FROM laboratorios");
    while (st.step()) lab_versions.emplace(st.int64(0), st.int64(1));
  }
  {
    // The length of the last list is only a hint for reserve. An outdated value costs some growing
    // or spare room, nothing else, so relaxed ordering is enough.
    out.list.reserve(listed_.load(std::memory_order_relaxed));
    auto st = conn->prepare(kStamps);
    while (st.step()) {
      auto& s = out.list.emplace_back();
      s.id = st.int64(0);
      s.version = st.int64(1);
      s.orden = st.int64(2);
      s.updated_at = st.int64(3);
      s.laboratorio_id = st.opt_int64(4);
      // Without a laboratory, or with one not found in the map, laboratorio_version keeps its
      // default.
      if (s.laboratorio_id)
        if (auto v = lab_versions.find(*s.laboratorio_id); v != lab_versions.end())
          s.laboratorio_version = v->second;
      s.created_by = st.opt_int64(5);
    }
    listed_.store(out.list.size(), std::memory_order_relaxed);
  }
  auto targets = read_targets(*conn, TargetKind::Promotion);
  // The pointers lead into the elements of out.list, so nothing may be added to or removed from
  // that vector from here on.
  std::unordered_map<Id, const Target*> wanted;
  for (auto& s : out.list) {
    if (auto t = targets.find(s.id); t != targets.end()) s.destino = std::move(t->second);
    // The stamp must be complete before known() sees it, with laboratory version and target filled
    // in. Otherwise a renamed laboratory or a changed target would go unnoticed.
    if (!known(s)) wanted.emplace(s.id, &s.destino);
  }
  if (wanted.empty()) return out;
  out.full.reserve(wanted.size());
  // The division is whole: with 100 promotions the limit is 6, so 6 unknown ones are read singly
  // and 7 cause a pass over the list. Below 16 promotions the limit is 0 and the pass is always
  // used.
  if (wanted.size() <= out.list.size() / 16) {
    // The rows come out in the order of the hash map, not in list order.
    for (const auto& [id, destino] : wanted) {
      auto st = conn->prepare(kOneSql.c_str());
      st.bind_all(id);
      if (st.step()) out.full.emplace_back(read_promotion(st)).destino = *destino;
    }
  } else {
    auto st = conn->prepare(kListSql.c_str());
    // Only the id in column 0 is looked at first; the rest of a row is read just for wanted
    // promotions. This needs the id to stay first in the column list.
    while (st.step())
      if (auto w = wanted.find(st.int64(0)); w != wanted.end())
        out.full.emplace_back(read_promotion(st)).destino = *w->second;
  }
  return out;
}

// Finds a promotion in any state, including a rejected one that the lists leave out. The snapshot
// makes the row and its target belong to the same moment.
std::optional<Promotion> SqliteStore::find_promotion(Id id) {
  auto conn = pool_.acquire();
  sqlite::ReadSnapshot snapshot(*conn);
  Promotion p;
  {
    auto st = conn->prepare(kOneSql.c_str());
    st.bind_all(id);
    if (!st.step()) return std::nullopt;
    p = read_promotion(st);
  }
  p.destino = read_target(*conn, TargetKind::Promotion, id);
  return p;
}

bool SqliteStore::laboratory_exists(Id id) {
  auto conn = pool_.acquire();
  return lab_exists(*conn, id);
}

// Adds the promotion at the end of the list, with its target and audit entry in the same
// transaction. The laboratory id is not looked up here; laboratory_exists answers that for a
// caller.
Id SqliteStore::create_promotion(const NewPromotion& p) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  std::int64_t orden = 1;
  {
    // An empty table gives 0 + 1 = 1; with a highest orden of 7 the new promotion gets 8. Rejected
    // promotions count as well, so one that returns to the list does not share its place with a
    // newer one.
    auto st = conn->prepare("SELECT COALESCE(MAX(orden), 0) + 1 FROM promociones");
    st.step();
    orden = st.int64(0);
  }
  const auto now = unix_now();
  const auto& s = p.schedule;
  // ?20 is used twice, so created_at and updated_at start out equal.
  conn->prepare(
          "INSERT INTO promociones (titulo, mensaje, intervalo_segundos, fijada, laboratorio_id, "
          "imagen_webp, "
          "imagen_original, url_externa, modo_programacion, fecha_inicio, fecha_fin, fecha_inicio2, "
          "fecha_fin2, "
          "multiples_fechas, meses, semanas_mes, dias_semana, orden, estado, created_by, created_at, "
          "updated_at, "
          "imagen_miniatura) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
          "'activa', ?19, "
          "?20, ?20, ?21)")
      .bind_all(p.titulo, p.mensaje, p.intervalo_segundos, p.fijada, p.laboratorio_id, webp_of(p.imagen),
                original_of(p.imagen), p.url_externa, s.modo_programacion, s.fecha_inicio, s.fecha_fin,
                s.fecha_inicio2, s.fecha_fin2, s.multiples_fechas, s.meses, s.semanas_mes, s.dias_semana,
                orden, p.created_by, now, miniatura_of(p.imagen))
      .run();
  // Taken before the target and the audit are written on this connection, since an insert made
  // there would change the last id.
  const Id id = conn->last_insert_id();
  write_target(*conn, TargetKind::Promotion, id, p.destino);
  write_due_audit(*conn, WriteFacts::created(id));
  tx.commit();
  // Called only after the commit, so that whoever reacts to it can already read the new state.
  bump();
  return id;
}

// Every check comes before the first write: a missing id gives NotFound, a version other than the
// expected one Stale, an unknown laboratory Refused. Without an expected version the edit is
// applied over whatever is stored.
Outcome SqliteStore::update_promotion(Id id, const PromotionChange& c, std::optional<ImagePair>* replaced) {
  static const std::string sql = std::string(kPromotionSelect) + "WHERE p.id = ?1";
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  Promotion cur;
  {
    auto st = conn->prepare(sql.c_str());
    st.bind_all(id);
    if (!st.step()) return Outcome::NotFound;
    cur = read_promotion(st);
  }
  if (c.expected_version && *c.expected_version != cur.version) return Outcome::Stale;
  // The optional is nested: the outer one tells whether the edit names a laboratory field at all,
  // the inner one may be empty for none. Only a real id is looked up.
  if (c.laboratorio_id && *c.laboratorio_id && !lab_exists(*conn, **c.laboratorio_id))
    return Outcome::Refused;

  // The change is merged into the row just read, and the update below writes all fields back from
  // cur. Reading and writing must therefore share the transaction, or another edit in between
  // would be overwritten.
  const auto old_images = rows::apply_change(cur, c);
  // An edit is the author's answer to a rejection: the promotion goes back
  // into the list and the reason is cleared.
  const auto& s = cur.schedule;
  // Parameters are bound by number, not by place in the text: the id is ?19 and the small image
  // ?20, in the order of bind_all. The version goes up by one, which turns a second edit based on
  // the old version into Stale.
  conn->prepare(
          "UPDATE promociones SET titulo = ?1, mensaje = ?2, intervalo_segundos = ?3, fijada = ?4, "
          "laboratorio_id = ?5, imagen_webp = ?6, imagen_original = ?7, url_externa = ?8, modo_programacion "
          "= ?9, "
          "fecha_inicio = ?10, fecha_fin = ?11, fecha_inicio2 = ?12, fecha_fin2 = ?13, multiples_fechas = "
          "?14, "
          "meses = ?15, semanas_mes = ?16, dias_semana = ?17, estado = 'activa', rechazo_motivo = NULL, "
          "updated_at = ?18, imagen_miniatura = ?20, version = version + 1 WHERE id = ?19")
      .bind_all(cur.titulo, cur.mensaje, cur.intervalo_segundos, cur.fijada, cur.laboratorio_id,
                webp_of(cur.imagen), original_of(cur.imagen), cur.url_externa, s.modo_programacion,
                s.fecha_inicio, s.fecha_fin, s.fecha_inicio2, s.fecha_fin2, s.multiples_fechas, s.meses,
                s.semanas_mes, s.dias_semana, unix_now(), id, miniatura_of(cur.imagen))
      .run();
  // An edit that carries no target leaves the stored one as it is.
  if (c.destino) write_target(*conn, TargetKind::Promotion, id, *c.destino);
  write_due_audit(*conn);
  tx.commit();
  bump();
  // Handed over only once the new row is committed. On any other outcome replaced is not touched,
  // so a caller does not drop images still in use.
  if (replaced) *replaced = old_images;
  return Outcome::Done;
}

// Saves the whole order or none of it. It leaves version and updated_at alone, so moving a
// promotion does not make an edit in progress stale; stamps carry orden separately. If an id
// appears twice, the later entry wins.
Outcome SqliteStore::save_order(const std::vector<OrderEntry>& order) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  for (const auto& e : order) {
    conn->prepare("UPDATE promociones SET orden = ?1 WHERE id = ?2").bind_all(e.orden, e.id).run();
    // SQLite counts a matched row as changed even when the value stays the same, so 0 can only
    // mean that the id does not exist. Returning here skips the commit for the entries before it.
    if (conn->changes() == 0) return Outcome::NotFound;
  }
  tx.commit();
  bump();
  return Outcome::Done;
}

// Returns the image names of the deleted promotion so that the caller can deal with them, or
// nullopt when there is no such promotion.
std::optional<RemovedImages> SqliteStore::delete_promotion(Id id) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  RemovedImages removed;
  {
    // The names must be read before the delete, which removes the only row that holds them here.
    auto st =
        conn->prepare("SELECT imagen_webp, imagen_original, imagen_miniatura FROM promociones WHERE id = ?1");
    st.bind_all(id);
    if (!st.step()) return std::nullopt;
    if (auto pair = rows::image_pair(st)) removed.images.push_back(*pair);
  }
  // Has to run before the delete: afterwards the promotion has no title or laboratory left to
  // copy, and its statistics would show outdated ones or none.
  snapshot_promotion(*conn, id);
  conn->prepare("DELETE FROM promociones WHERE id = ?1").bind_all(id).run();
  // Read straight after the delete, because the audit's own writes would replace the count.
  removed.count = conn->changes();
  write_due_audit(*conn);
  tx.commit();
  bump();
  return removed;
}

// Empties the whole table, rejected promotions included. The image list can be shorter than count,
// as only promotions with both main images add an entry; a missing small image becomes an empty
// string.
RemovedImages SqliteStore::delete_all_promotions() {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  RemovedImages removed;
  {
    auto st = conn->prepare(
        "SELECT imagen_webp, imagen_original, imagen_miniatura FROM promociones WHERE imagen_webp IS NOT "
        "NULL AND "
        "imagen_original IS NOT NULL");
    while (st.step()) removed.images.push_back({st.text(0), st.text(1), st.opt_text(2).value_or("")});
  }
  // The same snapshot as snapshot_promotion, taken for all promotions in one statement. Rows of
  // promotions deleted earlier are not selected and so stay as they are.
  conn->prepare(
          "INSERT OR REPLACE INTO impresiones_promociones (promocion_id, titulo, laboratorio_id, "
          "laboratorio) "
          "SELECT p.id, p.titulo, p.laboratorio_id, COALESCE(l.nombre, '') FROM promociones p "
          "LEFT JOIN laboratorios l ON l.id = p.laboratorio_id")
      .run();
  conn->prepare("DELETE FROM promociones").run();
  removed.count = conn->changes();
  // The number of removed rows is passed along, since the rows can no longer be counted at this
  // point.
  write_due_audit(*conn, WriteFacts::removed(removed.count));
  tx.commit();
  bump();
  return removed;
}

// Gives one entry per promotion, whatever its state. Missing names come back as empty strings, so
// callers must expect entries that are partly or wholly empty.
std::vector<ImagePair> SqliteStore::all_promotion_images() {
  auto conn = pool_.acquire();
  auto st = conn->prepare(
      "SELECT COALESCE(imagen_webp, ''), COALESCE(imagen_original, ''), COALESCE(imagen_miniatura, '') FROM "
      "promociones");
  std::vector<ImagePair> out;
  while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2)});
  return out;
}

// Returns nullopt when the promotion does not exist. The check and the insert share a transaction,
// so the promotion cannot vanish between them.
std::optional<Id> SqliteStore::create_report(Id promocion_id, std::string_view motivo,
                                             std::string_view motivo_otro) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  {
    auto st = conn->prepare("SELECT 1 FROM promociones WHERE id = ?1");
    st.bind_all(promocion_id);
    if (!st.step()) return std::nullopt;
  }
  const auto now = unix_now();
  conn->prepare(
          "INSERT INTO reportes (promocion_id, motivo, motivo_otro, estado, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, 'nuevo', ?4, ?4)")
      .bind_all(promocion_id, motivo, motivo_otro, now)
      .run();
  const Id id = conn->last_insert_id();
  tx.commit();
  return id;
}

// Newest reports first. A report is listed only while its promotion exists, but a creator without
// a row merely leaves the username NULL.
std::vector<Report> SqliteStore::list_reports() {
  auto conn = pool_.acquire();
  auto st = conn->prepare(
      "SELECT r.id, r.promocion_id, r.estado, r.motivo, r.motivo_otro, r.created_at, p.titulo, "
      "p.imagen_webp, "
      "u.username, p.estado FROM reportes r JOIN promociones p ON p.id = r.promocion_id "
      "LEFT JOIN usuarios u ON u.id = p.created_by ORDER BY r.id DESC");
  std::vector<Report> out;
  while (st.step()) out.push_back(rows::report(st));
  return out;
}

namespace {
// The state and promotion of a report, read on the caller's connection so that the decision and
// the update that follows see the same row.
std::optional<std::pair<std::string, Id>> report_state(sqlite::Connection& conn, Id id) {
  auto st = conn.prepare("SELECT estado, promocion_id FROM reportes WHERE id = ?1");
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  return std::make_pair(st.text(0), st.int64(1));
}
}  // namespace

// Moves a report from nuevo to pendiente_revision. Any other state gives Conflict, so doing it
// twice changes nothing the second time.
Outcome SqliteStore::proceed_report(Id id) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  auto cur = report_state(*conn, id);
  if (!cur) return Outcome::NotFound;
  if (cur->first != "nuevo") return Outcome::Conflict;
  conn->prepare("UPDATE reportes SET estado = 'pendiente_revision', updated_at = ?1 WHERE id = ?2")
      .bind_all(unix_now(), id)
      .run();
  write_due_audit(*conn);
  tx.commit();
  return Outcome::Done;
}

// A report can be resolved from nuevo directly or after proceeding; only one already resolved
// gives Conflict.
Outcome SqliteStore::solve_report(Id id) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  auto cur = report_state(*conn, id);
  if (!cur) return Outcome::NotFound;
  if (cur->first == "resuelto") return Outcome::Conflict;
  conn->prepare("UPDATE reportes SET estado = 'resuelto', updated_at = ?1 WHERE id = ?2")
      .bind_all(unix_now(), id)
      .run();
  write_due_audit(*conn);
  tx.commit();
  return Outcome::Done;
}

// Rejects the reported promotion, which takes it out of the lists until update_promotion makes it
// active again. The report itself is not resolved but goes to pendiente_revision, so solve_report
// still has to close it.
Outcome SqliteStore::reject_report(Id id, std::string_view motivo,
                                   const std::function<std::string(const std::string&)>& notice) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  auto cur = report_state(*conn, id);
  if (!cur) return Outcome::NotFound;
  if (cur->first == "resuelto") return Outcome::Conflict;
  const Id promo = cur->second;
  std::string titulo;
  std::optional<Id> author;
  {
    // The title goes into the notice and the creator receives it, so both are read before anything
    // is written.
    auto st = conn->prepare("SELECT titulo, created_by FROM promociones WHERE id = ?1");
    st.bind_all(promo);
    if (!st.step()) return Outcome::NotFound;
    titulo = st.text(0);
    author = st.opt_int64(1);
  }
  const auto now = unix_now();
  conn->prepare(
          "UPDATE promociones SET estado = 'rechazada', rechazo_motivo = ?1, updated_at = ?2 WHERE id = ?3")
      .bind_all(motivo, now, promo)
      .run();
  conn->prepare("UPDATE reportes SET estado = 'pendiente_revision', updated_at = ?1 WHERE id = ?2")
      .bind_all(now, id)
      .run();
  // A promotion without a recorded creator is still rejected, but nobody is notified. notice()
  // builds the text inside the open transaction; the notification is therefore stored only if the
  // rejection is.
  if (author) {
    conn->prepare(
            "INSERT INTO notificaciones (usuario_id, mensaje, leida, promocion_id, created_at) "
            "VALUES (?1, ?2, 0, ?3, ?4)")
        .bind_all(*author, notice(titulo), promo, now)
        .run();
  }
  write_due_audit(*conn);
  tx.commit();
  bump();
  return Outcome::Done;
}

bool SqliteStore::delete_report(Id id) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  conn->prepare("DELETE FROM reportes WHERE id = ?1").bind_all(id).run();
  // Nothing was deleted, so there is nothing to audit or commit.
  if (conn->changes() == 0) return false;
  write_due_audit(*conn);
  tx.commit();
  return true;
}

// Newest first, at most limit entries, and only those of the given user.
std::vector<Notification> SqliteStore::list_notifications(Id user_id, int limit) {
  auto conn = pool_.acquire();
  auto st = conn->prepare(
      "SELECT id, mensaje, leida, promocion_id, created_at FROM notificaciones WHERE usuario_id = ?1 "
      "ORDER BY id DESC LIMIT ?2");
  st.bind_all(user_id, limit);
  std::vector<Notification> out;
  while (st.step()) out.push_back(rows::notification(st));
  return out;
}

// The user id is part of the condition, so a notification of someone else is not changed and gives
// false. One already read still matches and gives true.
bool SqliteStore::mark_notification_read(Id id, Id user_id) {
  auto conn = pool_.acquire();
  conn->prepare("UPDATE notificaciones SET leida = 1 WHERE id = ?1 AND usuario_id = ?2")
      .bind_all(id, user_id)
      .run();
  return conn->changes() > 0;
}

std::vector<Laboratory> SqliteStore::list_laboratories() {
  auto conn = pool_.acquire();
  auto st = conn->prepare(
      "SELECT l.id, l.nombre, u.username, l.created_at, l.version FROM laboratorios l "
      "LEFT JOIN usuarios u ON u.id = l.created_by ORDER BY l.clave");
  std::vector<Laboratory> out;
  while (st.step()) out.push_back(read_laboratory(st));
  return out;
}

// Two laboratories may not share a clave; a taken one gives Conflict and leaves new_id untouched.
// new_id may be null when the caller does not need the id.
Outcome SqliteStore::create_laboratory(std::string_view nombre, std::string_view clave,
                                       std::optional<Id> created_by, Id* new_id) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  {
    auto st = conn->prepare("SELECT 1 FROM laboratorios WHERE clave = ?1");
    st.bind_all(clave);
    if (st.step()) return Outcome::Conflict;
  }
  conn->prepare("INSERT INTO laboratorios (nombre, clave, created_by, created_at) VALUES (?1, ?2, ?3, ?4)")
      .bind_all(nombre, clave, created_by, unix_now())
      .run();
  if (new_id) *new_id = conn->last_insert_id();
  tx.commit();
  return Outcome::Done;
}

// The second instr() test gives 0 for a match at the start and 1 elsewhere, and 0 sorts first: for
// "lab", "labor" comes before "colab". The fragment is compared with clave, not nombre, so it must
// be in the same form as the stored keys.
std::vector<Laboratory> SqliteStore::search_laboratories(std::string_view fragment, int limit) {
  auto conn = pool_.acquire();
  // instr() rather than LIKE: the fragment is matched literally, so "%" or
  // "_" typed by a user mean themselves. Names that start with it come first.
  auto st = conn->prepare(
      "SELECT l.id, l.nombre, u.username, l.created_at, l.version FROM laboratorios l "
      "LEFT JOIN usuarios u ON u.id = l.created_by WHERE instr(l.clave, ?1) > 0 "
      "ORDER BY instr(l.clave, ?1) <> 1, l.clave LIMIT ?2");
  st.bind_all(fragment, limit);
  std::vector<Laboratory> out;
  while (st.step()) out.push_back(read_laboratory(st));
  return out;
}

// Checks in order that the laboratory exists, that the caller saw its current version, and that
// the new clave is free. Nothing is written unless all three hold.
Outcome SqliteStore::rename_laboratory(Id id, std::string_view nombre, std::string_view clave,
                                       std::optional<std::int64_t> expected_version) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  {
    auto st = conn->prepare("SELECT version FROM laboratorios WHERE id = ?1");
    st.bind_all(id);
    if (!st.step()) return Outcome::NotFound;
    if (expected_version && *expected_version != st.int64(0)) return Outcome::Stale;
  }
  {
    // The laboratory itself is left out of the search, so changing only nombre and keeping clave
    // is no conflict.
    auto st = conn->prepare("SELECT 1 FROM laboratorios WHERE clave = ?1 AND id <> ?2");
    st.bind_all(clave, id);
    if (st.step()) return Outcome::Conflict;
  }
  // Raising the version also changes laboratorio_version in the stamps of its promotions, which
  // lets read_promotion_list notice the new name although the promotions' own rows are untouched.
  conn->prepare("UPDATE laboratorios SET nombre = ?1, clave = ?2, version = version + 1 WHERE id = ?3")
      .bind_all(nombre, clave, id)
      .run();
  tx.commit();
  // Promotions carry their laboratory's name.
  bump();
  return Outcome::Done;
}

}  // namespace orbia::store
