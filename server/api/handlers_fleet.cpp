// The fleet of workstations: device registration and list, intervention
// requests, broadcast images and reminders.
#include "clock.h"
#include "field_labels.h"
#include "images.h"
#include "render.h"
#include "routes.h"
#include "time_text.h"

namespace orbia::api {

std::string identifier_field(const Input& in, std::string_view name) {
  auto v = in.required_text(name, 100);
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f)
      throw ApiError(400, field_sentence(name, "tiene", "tienen", " caracteres no permitidos."));
  return v;
}

namespace {

// The page sends a missing user code as the text "null".
std::optional<std::string> user_code_field(const Input& in) {
  auto v = trim(in.optional_text("user_code", 100));
  if (v.empty() || v == "null" || v == "undefined") return std::nullopt;
  return v;
}

Json register_device(Context& ctx) {
  const auto id = identifier_field(ctx.in, "device_id");
  const auto nombre = ctx.in.required_text("nombre", 200);
  const auto code = user_code_field(ctx.in);
  ctx.s.store.upsert_device(
      id, nombre, code ? std::optional<std::string_view>(*code) : std::optional<std::string_view>());
  return ok({{"message", "Dispositivo registrado."}});
}

// Written in one pass: a fleet of thousands would otherwise build a Json
// object per machine first.
Json list_devices(Context& ctx) {
  ctx.res.set_text(device_list_text(ctx.s.store.list_devices(), store::unix_now_ms()),
                   "application/json; charset=utf-8");
  return nullptr;
}

Json delete_device(Context& ctx) {
  const auto id = identifier_field(ctx.in, "device_id");
  if (!ctx.audited(ctx.audit_entry("maquina_eliminada", id), [&] { return ctx.s.store.delete_device(id); }))
    throw ApiError(404, "Máquina no encontrada.");
  return ok({{"message", "Máquina eliminada."}});
}

Json request_intervention(Context& ctx) {
  const auto pc = identifier_field(ctx.in, "pc_id");
  const auto code = user_code_field(ctx.in).value_or("");
  const auto tipo = trim(ctx.in.optional_text("tipo", 20));
  if (tipo != "exit" && tipo != "relaunch" && tipo != "update")
    throw ApiError(400, "Tipo de intervención no válido (exit, relaunch o update).");
  const auto motivo = ctx.in.required_text("motivo", 2000);
  const auto id = ctx.s.store.create_intervention(pc, code, tipo, motivo);
  return ok({{"message", "Solicitud registrada."}, {"id", id}});
}

Json list_interventions(Context& ctx) {
  Json list = Json::array();
  for (const auto& i : ctx.s.store.list_pending_interventions()) list.push_back(intervention_json(i));
  return ok({{"data", std::move(list)}});
}

Json answer_intervention(Context& ctx) {
  const auto& who = ctx.require(Access::Admin);
  const auto id = ctx.in.required_id("id");
  const auto estado = trim(ctx.in.optional_text("estado", 20));
  if (estado != "aprobada" && estado != "rechazada")
    throw ApiError(400, "El estado debe ser aprobada o rechazada.");
  switch (ctx.audited(ctx.audit_entry("intervencion_respondida", std::to_string(id), estado),
                      [&] { return ctx.s.store.answer_intervention(id, estado, who.user_id); })) {
    case store::Outcome::NotFound: throw ApiError(404, "Solicitud no encontrada.");
    case store::Outcome::Conflict: throw ApiError(409, "La solicitud ya fue respondida.");
    default: break;
  }
  return ok({{"message", "Intervención " + estado + "."}});
}

Json upload_broadcast_image(Context& ctx) {
  const auto* f = ctx.in.file("imagen");
  if (!f || f->bytes.empty()) throw ApiError(400, "Falta la imagen.");
  const auto& cfg = ctx.s.config;
  auto kind = check_image_upload(f->bytes, cfg.max_broadcast_image_bytes, cfg.max_image_pixels);
  if (auto* r = std::get_if<ImageRefusal>(&kind)) throw ApiError(r->status, r->message);
  auto webp = make_webp_copy(f->bytes, cfg.display_image_max_side);
  if (auto* r = std::get_if<ImageRefusal>(&webp)) throw ApiError(r->status, r->message);
  const auto url = ctx.s.files.save(FileArea::Broadcast, std::get<std::string>(webp), "webp");
  return ok({{"message", "Imagen subida."}, {"url", url}});
}

Json create_reminder(Context& ctx) {
  const auto& who = ctx.require(Access::Staff);
  store::Reminder r;
  r.mensaje = trim(ctx.in.optional_text("mensaje", 5000));
  auto image = trim(ctx.in.optional_text("imagen_url", 200));
  if (!image.empty()) {
    const std::string prefix = FileStore::prefix(FileArea::Broadcast);
    if (image.rfind(prefix, 0) != 0 || !ctx.s.files.locate(FileArea::Broadcast, image.substr(prefix.size())))
      throw ApiError(400, "La imagen no es una de las subidas para los mensajes; súbela de nuevo.");
    r.imagen_url = image;
  }
  if (r.mensaje.empty() && !r.imagen_url)
    throw ApiError(400, "El recordatorio necesita un mensaje o una imagen.");
  const auto expiry_text = ctx.in.required_text("fecha_expiracion", 40);
  auto expiry = parse_iso_ms(expiry_text);
  if (!expiry) throw ApiError(400, "La fecha de expiración no es una fecha válida.");
  if (*expiry <= store::unix_now_ms()) throw ApiError(400, "La fecha de expiración ya pasó.");
  r.expires_at_ms = *expiry;
  const auto duration_text = trim(ctx.in.optional_text("duracion_pantalla", 20));
  if (!duration_text.empty()) {
    auto d = parse_int(duration_text);
    if (!d || *d < 0 || *d > 3600)
      throw ApiError(400, "El tiempo en pantalla debe ser un número de segundos entre 0 y 3600.");
    r.duracion_pantalla = *d;
  }
  r.created_by = who.user_id;
  r.destino = target_field(ctx).value_or(store::Target{});
  auto stored = ctx.audited(
      ctx.audit_entry("recordatorio_creado", {}, r.mensaje), [&] { return ctx.s.store.create_reminder(r); },
      audit_names_new_row);
  return ok({{"message", "Recordatorio creado."}, {"recordatorio", reminder_json(stored)}});
}

// A workstation that names itself gets only the reminders that target it;
// a request that names none (staff, older widgets) gets them all.
Json active_reminders(Context& ctx) {
  const auto device = device_query(ctx.in);
  std::optional<store::Id> sede;
  if (device) sede = ctx.s.store.site_of_device(*device);
  Json list = Json::array();
  for (const auto& r : ctx.s.store.list_active_reminders(store::unix_now_ms()))
    if (!device || r.destino.reaches(*device, sede)) list.push_back(reminder_json(r));
  return ok({{"recordatorios", std::move(list)}});
}

// The sender's own alerts and reminders, newest first, with how many machines
// got each one, displayed it and kept it on screen for its reading time.
Json message_receipts(Context& ctx) {
  const auto& who = ctx.require(Access::Staff);
  Json list = Json::array();
  for (const auto& m : ctx.s.store.list_message_receipts(who.user_id, 20))
    list.push_back(message_receipts_json(m));
  return ok({{"mensajes", std::move(list)}});
}

}  // namespace

void add_fleet_routes(RouteTable& t, const Config& c) {
  const auto small = c.max_form_bytes;
  t["register_device.php"] = {{{"POST", {Access::Public, register_device}}}, small};
  t["get_dispositivos.php"] = {{{"GET", {Access::Admin, list_devices}}}, small};
  t["delete_dispositivo.php"] = {{{"POST", {Access::Admin, delete_device}}}, small};
  t["solicitar_intervencion.php"] = {{{"POST", {Access::Public, request_intervention}}}, small};
  t["get_intervenciones.php"] = {{{"GET", {Access::Admin, list_interventions}}}, small};
  t["update_intervencion.php"] = {{{"POST", {Access::Admin, answer_intervention}}}, small};
  t["upload_broadcast_image.php"] = {{{"POST", {Access::Staff, upload_broadcast_image}}},
                                     c.max_broadcast_image_bytes + small};
  t["crear_recordatorio.php"] = {{{"POST", {Access::Staff, create_reminder}}}, small};
  t["get_recordatorios_activos.php"] = {{{"GET", {Access::Public, active_reminders}}}, small};
  t["get_recibos_mensajes.php"] = {{{"GET", {Access::Staff, message_receipts}}}, small};
}

}  // namespace orbia::api
