// Report review (get_reportes.php and the four actions) and the notices it
// sends (get_notificaciones.php, leer_notificacion.php).
#include "render.h"
#include "routes.h"

namespace orbia::api {

namespace {

// Lets administrators move reports through review and lets users read the notices that result. The
// review actions pass their write to ctx.audited, and most hand its outcome to refuse_outcome,
// which throws 404 for an unknown report and 409 with the caller's own text for one in the wrong
// state; other outcomes pass silently, and the handler then reports success. Rejecting a report
// also builds the notice for the promotion's author, which later shows up through notifications
// and is marked by read_notification.
void refuse_outcome(store::Outcome o, const char* conflict_message) {
  if (o == store::Outcome::NotFound) throw ApiError(404, "Reporte no encontrado.");
  if (o == store::Outcome::Conflict) throw ApiError(409, conflict_message);
}

Json list_reports(Context& ctx) {
  Json list = Json::array();
  for (const auto& r : ctx.s.store.list_reports()) list.push_back(report_json(r));
  return ok({{"reportes", std::move(list)}});
}

Json proceed(Context& ctx) {
  const auto id = ctx.in.required_id("reporte_id");
  // The state is judged by the store during the write, not read here first, so two administrators
  // acting together can't both pass on an old reading.
  refuse_outcome(ctx.audited(ctx.audit_entry("reporte_en_revision", std::to_string(id)),
                             [&] { return ctx.s.store.proceed_report(id); }),
                 "El reporte ya no está en estado nuevo.");
  return ok({{"message", "Reporte en revisión."}});
}

Json solve(Context& ctx) {
  const auto id = ctx.in.required_id("reporte_id");
  refuse_outcome(ctx.audited(ctx.audit_entry("reporte_resuelto", std::to_string(id)),
                             [&] { return ctx.s.store.solve_report(id); }),
                 "El reporte ya estaba resuelto.");
  return ok({{"message", "Reporte marcado como resuelto."}});
}

Json reject(Context& ctx) {
  const auto id = ctx.in.required_id("reporte_id");
  // White space alone is a reason the page lets through; it tells the
  // author nothing, so it is refused here.
  const auto motivo = ctx.in.required_text("motivo", 2000);
  // The notice is inserted into the page as markup: the stored title and
  // the reason travel escaped.
  auto notice = [&](const std::string& titulo) {
    return "Tu promoción \"" + escape_markup(titulo) + "\" fue rechazada. Motivo: " + escape_markup(motivo);
  };
  // The audit entry and the store receive the reason as typed; only the notice text is escaped.
  refuse_outcome(ctx.audited(ctx.audit_entry("reporte_rechazo", std::to_string(id), motivo),
                             [&] { return ctx.s.store.reject_report(id, motivo, notice); }),
                 "El reporte ya estaba resuelto.");
  return ok({{"message", "Promoción rechazada; se notificó a su autor."}});
}

Json remove(Context& ctx) {
  const auto id = ctx.in.required_id("reporte_id");
  // This write answers with a plain yes or no, so it is checked here instead of through
  // refuse_outcome.
  if (!ctx.audited(ctx.audit_entry("reporte_eliminado", std::to_string(id)),
                   [&] { return ctx.s.store.delete_report(id); }))
    throw ApiError(404, "Reporte no encontrado.");
  return ok({{"message", "Reporte eliminado."}});
}

Json notifications(Context& ctx) {
  // usuario_id is accepted and ignored: a user reads their own notices.
  const auto& who = ctx.require(Access::Staff);
  Json list = Json::array();
  // At most 100 notices are asked for in one answer.
  for (const auto& n : ctx.s.store.list_notifications(who.user_id, 100)) list.push_back(notification_json(n));
  return ok({{"notificaciones", std::move(list)}});
}

Json read_notification(Context& ctx) {
  const auto& who = ctx.require(Access::Staff);
  const auto id = ctx.in.required_id("id");
  // The user's id goes along with the notice id, and a refusal gets the same 404 whatever its
  // cause.
  if (!ctx.s.store.mark_notification_read(id, who.user_id))
    throw ApiError(404, "Notificación no encontrada.");
  return ok();
}

}  // namespace

// Review paths need administrator access, while the two notice paths need only staff access,
// because authors read their notices there.
void add_review_routes(RouteTable& t, const Config& c) {
  const auto small = c.max_form_bytes;
  t["get_reportes.php"] = {{{"GET", {Access::Admin, list_reports}}}, small};
  t["proceder_reporte.php"] = {{{"POST", {Access::Admin, proceed}}}, small};
  t["solucionar_reporte.php"] = {{{"POST", {Access::Admin, solve}}}, small};
  t["rechazar_reporte.php"] = {{{"POST", {Access::Admin, reject}}}, small};
  t["delete_reporte.php"] = {{{"POST", {Access::Admin, remove}}}, small};
  t["get_notificaciones.php"] = {{{"GET", {Access::Staff, notifications}}}, small};
  t["leer_notificacion.php"] = {{{"POST", {Access::Staff, read_notification}}}, small};
}

}  // namespace orbia::api
