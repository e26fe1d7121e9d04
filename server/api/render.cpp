#include "render.h"

#include "time_text.h"

namespace orbia::api {

namespace {

template <typename T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json promotion_json(const store::Promotion& p) {
  Json j;
  j["id"] = p.id;
  j["titulo"] = p.titulo;
  j["mensaje"] = p.mensaje;
  j["intervalo_segundos"] = p.intervalo_segundos;
  j["fijada"] = p.fijada;
  j["laboratorio_id"] = opt(p.laboratorio_id);
  j["laboratorio_nombre"] = opt(p.laboratorio_nombre);
  j["autor_nombre"] = opt(p.autor_nombre);
  j["imagen_webp"] = p.imagen ? Json(p.imagen->webp) : Json(nullptr);
  j["imagen_original"] = p.imagen ? Json(p.imagen->original) : Json(nullptr);
  j["imagen_miniatura"] = p.imagen && !p.imagen->miniatura.empty() ? Json(p.imagen->miniatura) : Json(nullptr);
  j["url_externa"] = p.url_externa;
  const auto& s = p.schedule;
  j["modo_programacion"] = s.modo_programacion;
  j["fecha_inicio"] = s.fecha_inicio;
  j["fecha_fin"] = s.fecha_fin;
  j["fecha_inicio2"] = s.fecha_inicio2;
  j["fecha_fin2"] = s.fecha_fin2;
  j["multiples_fechas"] = s.multiples_fechas;
  j["meses"] = s.meses;
  j["semanas_mes"] = s.semanas_mes;
  j["dias_semana"] = s.dias_semana;
  j["orden"] = p.orden;
  j["estado"] = p.estado;
  j["rechazo_motivo"] = opt(p.rechazo_motivo);
  j["created_by"] = opt(p.created_by);
  j["created_at"] = iso_utc(p.created_at);
  j["updated_at"] = iso_utc(p.updated_at);
  j["version"] = p.version;
  // Only targeted promotions carry it: the answer for every workstation
  // stays as it was before targets existed.
  if (!p.destino.everyone()) j["destino"] = target_json(p.destino);
  return j;
}

Json target_json(const store::Target& t) { return {{"sedes", t.sedes}, {"equipos", t.equipos}}; }

Json site_json(const store::Site& s) {
  Json j;
  j["id"] = s.id;
  j["nombre"] = s.nombre;
  j["equipos"] = s.equipos;
  j["created_at"] = iso_utc(s.created_at);
  return j;
}

Json report_json(const store::Report& r) {
  Json j;
  j["id"] = r.id;
  j["promocion_id"] = r.promocion_id;
  j["reporte_estado"] = r.estado;
  j["motivo"] = r.motivo;
  j["motivo_otro"] = r.motivo_otro;
  j["created_at"] = iso_utc(r.created_at);
  j["titulo"] = r.titulo;
  j["imagen_webp"] = opt(r.imagen_webp);
  j["autor_nombre"] = opt(r.autor_nombre);
  j["promocion_estado"] = r.promocion_estado;
  return j;
}

Json notification_json(const store::Notification& n) {
  Json j;
  j["id"] = n.id;
  j["mensaje"] = n.mensaje;
  j["leida"] = n.leida;
  j["created_at"] = iso_utc(n.created_at);
  j["promocion_id"] = opt(n.promocion_id);
  return j;
}

Json user_json(const store::User& u) {
  Json j;
  j["id"] = u.id;
  j["username"] = u.username;
  j["role"] = u.role;
  j["created_at"] = iso_utc(u.created_at);
  return j;
}

Json listed_user_json(const store::User& u) {
  Json j = user_json(u);
  j["version"] = u.version;
  return j;
}

Json laboratory_json(const store::Laboratory& l) {
  Json j;
  j["id"] = l.id;
  j["nombre"] = l.nombre;
  j["registrado_por"] = opt(l.registrado_por);
  j["created_at"] = iso_utc(l.created_at);
  j["version"] = l.version;
  return j;
}

Json release_json(const store::Release& r, const std::string& api_base_url) {
  Json j;
  j["id"] = r.id;
  j["version"] = r.version;
  j["notas"] = r.notas;
  j["plataforma"] = r.plataforma;
  j["url"] = api_base_url + "/" + r.archivo;
  j["created_at"] = iso_utc(r.created_at);
  return j;
}

Json rollout_json(const store::Release& r, std::int64_t ofrecida, std::int64_t equipos,
                  const store::UpdateTally& tally) {
  Json motivos = Json::array();
  for (const auto& [motivo, n] : tally.motivos) motivos.push_back({{"motivo", motivo}, {"equipos", n}});
  return {{"porcentaje", r.porcentaje},
          {"destino", target_json(r.destino)},
          {"estado", r.estado},
          {"max_fallos", opt(r.max_fallos)},
          {"ofrecida", ofrecida},
          {"equipos", equipos},
          {"instaladas", tally.instaladas},
          {"fallidas", tally.fallidas},
          {"motivos", std::move(motivos)}};
}

Json ticket_json(const store::Ticket& t, const std::string& api_base_url) {
  Json j;
  j["id"] = t.id;
  j["nombre"] = t.nombre;
  j["descripcion"] = t.descripcion;
  j["estado"] = t.estado;
  j["fecha"] = iso_utc(t.created_at);
  j["foto_url"] = t.foto ? Json(api_base_url + "/" + *t.foto) : Json("");
  j["respuesta"] = opt(t.respuesta);
  j["respondido"] = t.respondido_at ? Json(iso_utc(*t.respondido_at)) : Json(nullptr);
  return j;
}

Json device_json(const store::Device& d, std::int64_t now_ms) {
  Json j;
  j["device_id"] = d.device_id;
  j["nombre"] = d.nombre;
  j["user_code"] = opt(d.user_code);
  j["estado"] = d.online ? "online" : "offline";
  j["ultimo_acceso"] = iso_utc(d.ultimo_acceso);
  j["sede_id"] = opt(d.sede_id);
  j["sede"] = opt(d.sede_nombre);
  if (d.last_command) {
    const auto& c = *d.last_command;
    auto shown = [](const std::optional<std::int64_t>& ms) { return ms ? Json(iso_utc(*ms / 1000)) : Json(nullptr); };
    j["ultimo_comando"] = {{"comando", c.comando},
                           {"estado", c.state(now_ms)},
                           {"enviado_por", c.enviado_por},
                           {"global", c.global},
                           {"fecha", iso_utc(c.created_ms / 1000)},
                           {"expira", iso_utc(c.expires_ms / 1000)},
                           {"entregado", shown(c.delivered_ms)},
                           {"ejecutado", shown(c.acted_ms)},
                           {"detalle", opt(c.refusal)}};
  } else {
    j["ultimo_comando"] = nullptr;
  }
  return j;
}

Json message_receipts_json(const store::MessageReceipts& m) {
  Json j;
  j["clave"] = m.key;
  j["tipo"] = m.tipo;
  // Reminders keep their own id, so the page can match them.
  const auto colon = m.key.find(':');
  j["id"] = colon == std::string::npos ? m.key : m.key.substr(colon + 1);
  j["mensaje"] = m.texto;
  j["fecha"] = iso_utc(m.created_ms / 1000);
  j["expiracion_timestamp"] = m.expires_ms;
  j["destinatarios"] = m.recipients;
  j["vistos"] = m.shown;
  j["leidos"] = m.read;
  return j;
}

Json intervention_json(const store::Intervention& i) {
  Json j;
  j["id"] = i.id;
  j["pc_id"] = i.pc_id;
  j["pc_nombre"] = i.pc_nombre;
  j["user_code"] = i.user_code;
  j["tipo"] = i.tipo;
  j["motivo"] = i.motivo;
  j["estado"] = i.estado;
  j["created_at"] = iso_utc(i.created_at);
  return j;
}

Json reminder_json(const store::Reminder& r) {
  Json j;
  j["id"] = r.id;
  j["mensaje"] = r.mensaje;
  j["imagen_url"] = opt(r.imagen_url);
  j["duracion_pantalla"] = r.duracion_pantalla;
  j["created_by"] = opt(r.created_by);
  j["fecha_expiracion"] = iso_utc_ms(r.expires_at_ms);
  j["expiracion_timestamp"] = r.expires_at_ms;
  j["created_at"] = iso_utc(r.created_at);
  if (!r.destino.everyone()) j["destino"] = target_json(r.destino);
  return j;
}

Json update_manifest_json(const store::Release& r, const std::string& api_base_url) {
  Json j;
  j["version"] = r.version;
  j["notes"] = r.notas;
  j["pub_date"] = iso_utc(r.created_at);
  Json entry;
  entry["url"] = api_base_url + "/" + r.archivo;
  entry["signature"] = r.firma;
  j["platforms"] = Json::object();
  j["platforms"][r.plataforma] = entry;
  return j;
}

std::string escape_markup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace orbia::api
