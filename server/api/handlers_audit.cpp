// The audit log, read by administrators: filtered by account, action and a
// period of days in Guatemala's time.
#include <algorithm>

#include "routes.h"
#include "time_text.h"

namespace orbia::api {

namespace {

// The most entries one answer carries; it bounds the work for a wide period, and narrower filters
// reach the rest.
constexpr int kMaxEntries = 5000;

// Every action the log records (the page names them in Spanish).
constexpr const char* kActions[] = {
    "sesion_iniciada",     "sesion_fallida",
    "usuario_creado",      "usuario_eliminado",
    "usuario_modificado",  "contrasena_salida",
    "promocion_publicada", "promocion_editada",
    "promocion_eliminada", "promociones_eliminadas",
    "reporte_en_revision", "reporte_resuelto",
    "reporte_rechazo",     "reporte_eliminado",
    "ticket_respondido",   "ticket_estado",
    "maquina_eliminada",   "intervencion_respondida",
    "recordatorio_creado", "version_publicada",
    "version_retirada",    "comando",
    "comando_global",      "comando_destino",
    "mensaje_global",      "copia_restaurada",
};

// Builds the query from optional filters, then answers the entries together with the account names
// and actions the page can filter by.
Json audit_log(Context& ctx) {
  store::AuditQuery q;
  const auto period = local_period(ctx.in);
  q.from = period.from;
  q.to = period.to;
  q.username = trim(ctx.in.optional_text("usuario", 100));
  q.action = trim(ctx.in.optional_text("accion", 60));
  // An empty action skips this check. An unknown one is refused, since an empty list would look
  // like a period without activity.
  if (!q.action.empty() &&
      std::find(std::begin(kActions), std::end(kActions), q.action) == std::end(kActions))
    throw ApiError(400, "La acción indicada no existe.");
  // One more than shown tells the page the list was cut.
  q.limit = kMaxEntries + 1;
  auto entries = ctx.s.store.list_audit(q);
  // With 5001 entries read, the last is dropped and "recortada" is true; with exactly 5000 nothing
  // is missing and it is false.
  const bool cut = entries.size() > static_cast<std::size_t>(kMaxEntries);
  if (cut) entries.resize(kMaxEntries);
  Json list = Json::array();
  for (const auto& e : entries)
    list.push_back({{"id", e.id},
                    {"momento", iso_utc(e.at)},
                    {"usuario", e.username},
                    {"accion", e.action},
                    {"objeto", e.target},
                    {"detalle", e.detail},
                    {"direccion", e.address}});
  Json names = Json::array();
  for (auto& n : ctx.s.store.audit_usernames()) names.push_back(std::move(n));
  // Sent from the same table the check above uses, so the page offers exactly the actions that are
  // accepted. An action newly written to the log must be added there to be filterable.
  Json actions = Json::array();
  for (const char* a : kActions) actions.push_back(a);
  return ok({{"entradas", std::move(list)},
             {"recortada", cut},
             {"usuarios", std::move(names)},
             {"acciones", std::move(actions)}});
}

}  // namespace

void add_audit_routes(RouteTable& t, const Config& c) {
  t["get_auditoria.php"] = {{{"GET", {Access::Admin, audit_log}}}, c.max_form_bytes};
}

}  // namespace orbia::api
