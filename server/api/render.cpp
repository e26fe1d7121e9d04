#include "render.h"

// Strings of 16 bytes or more are scanned 16 at a time (every x86-64 has SSE2).
#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <future>
#include <memory>
#include <utility>

#include "time_text.h"

namespace orbia::api {

namespace {

// Threads writing a long list, each a slice at a time: rendering ten
// thousand promotions takes a few milliseconds instead of over ten.
constexpr std::size_t kWriters = 4;

template <typename T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Where RapidJSON's UTF-8 check copies what it read: nowhere.
struct NoOutput {
  using Ch = char;
  void Put(char) {}
};

// Whether RapidJSON writes `s` exactly as nlohmann's dump does. They escape
// the same characters the same way, except that RapidJSON writes the hex
// digits of the control characters without a short escape in capitals, and
// that nlohmann replaces invalid UTF-8 with U+FFFD where RapidJSON copies it.
bool written_alike(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80)
      ascii = false;
    else if (c < 0x20 && ((c & 0x0f) >= 0x0a) && c != '\n' && c != '\r' && c != '\f')
      return false;
  }
  if (ascii) return true;
  rapidjson::MemoryStream in(s.data(), s.size());
  NoOutput none;
  while (in.Tell() < s.size())
    if (!rapidjson::UTF8<>::Validate(in, none)) return false;
  return true;
}

// A member-by-member writer for the answers above, in the same key order,
// value types and spelling as their Json forms.
class AnswerWriter {
 public:
  explicit AnswerWriter(std::size_t capacity) : out_(nullptr, capacity), w_(out_) {}

  std::string_view written() const { return {out_.GetString(), out_.GetSize()}; }
  // After a whole value: the next one follows it as a further item of the
  // list this text will be part of.
  void next_item() {
    w_.Reset(out_);
    out_.Put(',');
  }
  // After a whole value: the next one follows it with nothing between.
  void next_value() { w_.Reset(out_); }

  void begin_object() { w_.StartObject(); }
  void end_object() { w_.EndObject(); }
  void begin_array(std::string_view key) {
    name(key);
    w_.StartArray();
  }
  void end_array() { w_.EndArray(); }
  void begin_object(std::string_view key) {
    name(key);
    w_.StartObject();
  }

  void field(std::string_view key, std::string_view v) {
    name(key);
    text(v);
  }
  void field(std::string_view key, const char* v) { field(key, std::string_view(v)); }
  void field(std::string_view key, const std::string& v) { field(key, std::string_view(v)); }
  void field(std::string_view key, std::int64_t v) {
    name(key);
    w_.Int64(v);
  }
  void field(std::string_view key, int v) { field(key, static_cast<std::int64_t>(v)); }
  void field(std::string_view key, bool v) {
    name(key);
    w_.Bool(v);
  }
  void field(std::string_view key, double v) {
    name(key);
    number(v);
  }
  void field(std::string_view key, std::nullptr_t) {
    name(key);
    w_.Null();
  }
  // A member of the array begun last.
  void item(std::int64_t v) { w_.Int64(v); }
  void item(std::string_view v) { text(v); }

  template <typename T>
  void field(std::string_view key, const std::optional<T>& v) {
    if (v)
      field(key, *v);
    else
      field(key, nullptr);
  }

 private:
  void name(std::string_view key) { w_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())); }

  void text(std::string_view v) {
    if (written_alike(v)) {
      w_.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
      return;
    }
    const auto dumped = Json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
    w_.RawValue(dumped.data(), dumped.size(), rapidjson::kStringType);
  }

  // nlohmann writes a whole double below 10^15 as its digits and ".0" and
  // any other one by its own shortest form, which is kept for those.
  void number(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v))) {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits - 2, static_cast<std::int64_t>(v)).ptr;
      *end++ = '.';
      *end++ = '0';
      w_.RawValue(digits, static_cast<std::size_t>(end - digits), rapidjson::kNumberType);
      return;
    }
    const auto dumped = Json(v).dump();
    w_.RawValue(dumped.data(), dumped.size(), rapidjson::kNumberType);
  }

  // RapidJSON's own buffer: its writer has a faster path for it.
  rapidjson::StringBuffer out_;
  rapidjson::Writer<rapidjson::StringBuffer> w_;
};

void write_promotion(AnswerWriter& w, const store::Promotion& p) {
  w.begin_object();
  w.field("id", p.id);
  w.field("titulo", p.titulo);
  w.field("mensaje", p.mensaje);
  w.field("intervalo_segundos", p.intervalo_segundos);
  w.field("fijada", p.fijada);
  w.field("laboratorio_id", p.laboratorio_id);
  w.field("laboratorio_nombre", p.laboratorio_nombre);
  w.field("autor_nombre", p.autor_nombre);
  if (p.imagen) {
    w.field("imagen_webp", p.imagen->webp);
    w.field("imagen_original", p.imagen->original);
  } else {
    w.field("imagen_webp", nullptr);
    w.field("imagen_original", nullptr);
  }
  if (p.imagen && !p.imagen->miniatura.empty())
    w.field("imagen_miniatura", p.imagen->miniatura);
  else
    w.field("imagen_miniatura", nullptr);
  w.field("url_externa", p.url_externa);
  const auto& s = p.schedule;
  w.field("modo_programacion", s.modo_programacion);
  w.field("fecha_inicio", s.fecha_inicio);
  w.field("fecha_fin", s.fecha_fin);
  w.field("fecha_inicio2", s.fecha_inicio2);
  w.field("fecha_fin2", s.fecha_fin2);
  w.field("multiples_fechas", s.multiples_fechas);
  w.field("meses", s.meses);
  w.field("semanas_mes", s.semanas_mes);
  w.field("dias_semana", s.dias_semana);
  w.field("orden", p.orden);
  w.field("estado", p.estado);
  w.field("rechazo_motivo", p.rechazo_motivo);
  w.field("created_by", p.created_by);
  w.field("created_at", iso_utc(p.created_at));
  w.field("updated_at", iso_utc(p.updated_at));
  w.field("version", p.version);
  // Only targeted promotions carry it, as in promotion_json.
  if (!p.destino.everyone()) {
    w.begin_object("destino");
    w.begin_array("sedes");
    for (const auto id : p.destino.sedes) w.item(id);
    w.end_array();
    w.begin_array("equipos");
    for (const auto& id : p.destino.equipos) w.item(id);
    w.end_array();
    w.end_object();
  }
  w.end_object();
}

void write_device(AnswerWriter& w, const store::Device& d, std::int64_t now_ms) {
  w.begin_object();
  w.field("device_id", d.device_id);
  w.field("nombre", d.nombre);
  w.field("user_code", d.user_code);
  w.field("estado", d.online ? "online" : "offline");
  w.field("ultimo_acceso", iso_utc(d.ultimo_acceso));
  w.field("sede_id", d.sede_id);
  w.field("sede", d.sede_nombre);
  if (d.last_command) {
    const auto& c = *d.last_command;
    const auto shown = [&](std::string_view key, const std::optional<std::int64_t>& ms) {
      if (ms)
        w.field(key, iso_utc(*ms / 1000));
      else
        w.field(key, nullptr);
    };
    w.begin_object("ultimo_comando");
    w.field("comando", c.comando);
    w.field("estado", c.state(now_ms));
    w.field("enviado_por", c.enviado_por);
    w.field("global", c.global);
    w.field("fecha", iso_utc(c.created_ms / 1000));
    w.field("expira", iso_utc(c.expires_ms / 1000));
    shown("entregado", c.delivered_ms);
    shown("ejecutado", c.acted_ms);
    w.field("detalle", c.refusal);
    w.end_object();
  } else {
    w.field("ultimo_comando", nullptr);
  }
  w.end_object();
}

// {"success":true,"<key>":[ and ]}, what goes around a list's items.
std::pair<std::string, std::string> frame_of(std::string_view key) {
  AnswerWriter frame(64);
  frame.begin_object();
  frame.field("success", true);
  frame.begin_array(key);
  const std::size_t head = frame.written().size();
  frame.end_array();
  frame.end_object();
  const auto framed = frame.written();
  return {std::string(framed.substr(0, head)), std::string(framed.substr(head))};
}

// {"success":true,"<key>":[...]} with each item written by `item`. The items
// are written in slices by up to kWriters threads, each into one buffer of
// its own (fresh memory costs more than the writing), every slice its items
// joined by commas; the frame around them comes from a writer of its own.
template <typename List, typename Item>
std::string list_answer(std::string_view key, const List& list, std::size_t guess_per_item, Item item) {
  constexpr std::size_t kSlice = 1024;
  const std::size_t slices = (list.size() + kSlice - 1) / kSlice;
  const std::size_t writers = std::max<std::size_t>(1, std::min(slices, kWriters));
  struct Slice {
    const AnswerWriter* writer = nullptr;
    std::size_t begin = 0, end = 0;
  };
  std::vector<Slice> written(slices);
  std::vector<std::unique_ptr<AnswerWriter>> buffers;
  // Sized for an even share; pages only count once they are written.
  for (std::size_t i = 0; i < writers; ++i)
    buffers.push_back(std::make_unique<AnswerWriter>((slices / writers + 1) * kSlice * guess_per_item));
  std::atomic<std::size_t> next{0};
  const auto write_slices = [&](AnswerWriter& w) {
    for (std::size_t k; (k = next.fetch_add(1)) < slices;) {
      // Each slice starts a new run of items in the same buffer.
      if (!w.written().empty()) w.next_item();
      const auto begin = w.written().size();
      const auto end = std::min(list.size(), (k + 1) * kSlice);
      for (std::size_t i = k * kSlice; i < end; ++i) {
        if (i > k * kSlice) w.next_item();
        item(w, list[i]);
      }
      written[k] = {&w, begin, w.written().size()};
    }
  };
  std::vector<std::future<void>> running;
  for (std::size_t i = 1; i < writers; ++i)
    running.push_back(std::async(std::launch::async, write_slices, std::ref(*buffers[i])));
  write_slices(*buffers[0]);
  for (auto& r : running) r.get();

  const auto [head, tail] = frame_of(key);
  std::size_t size = head.size() + tail.size() + slices;
  for (const auto& x : written) size += x.end - x.begin;
  std::string text;
  text.reserve(size);
  text.append(head);
  for (std::size_t k = 0; k < slices; ++k) {
    if (k) text.push_back(',');
    text.append(written[k].writer->written().substr(written[k].begin, written[k].end - written[k].begin));
  }
  text.append(tail);
  return text;
}

}  // namespace

std::string promotion_list_text(const std::vector<store::Promotion>& list) {
  return list_answer("promociones", list, 768, write_promotion);
}

std::string promotion_list_text(const std::vector<const store::Promotion*>& list) {
  return list_answer("promociones", list, 768,
                     [](AnswerWriter& w, const store::Promotion* p) { write_promotion(w, *p); });
}

std::vector<ItemText> promotion_item_texts(const std::vector<const store::Promotion*>& list) {
  // In slices, on up to kWriters threads, as a whole list is written: each
  // slice's items one after the other in one buffer, which they share.
  constexpr std::size_t kSlice = 512;
  const std::size_t slices = (list.size() + kSlice - 1) / kSlice;
  const std::size_t writers = std::max<std::size_t>(1, std::min(slices, kWriters));
  std::vector<ItemText> out(list.size());
  std::atomic<std::size_t> next{0};
  const auto write_slices = [&] {
    std::vector<std::size_t> ends;
    for (std::size_t k; (k = next.fetch_add(1)) < slices;) {
      const auto begin = k * kSlice;
      const auto end = std::min(list.size(), begin + kSlice);
      auto w = std::make_shared<AnswerWriter>((end - begin) * 768);
      ends.clear();
      for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) w->next_value();
        write_promotion(*w, *list[i]);
        ends.push_back(w->written().size());
      }
      // Views once the buffer is whole: it may move while it grows.
      const auto text = w->written();
      std::size_t from = 0;
      for (std::size_t i = begin; i < end; ++i) {
        out[i] = {w, text.substr(from, ends[i - begin] - from)};
        from = ends[i - begin];
      }
    }
  };
  std::vector<std::future<void>> running;
  for (std::size_t i = 1; i < writers; ++i) running.push_back(std::async(std::launch::async, write_slices));
  write_slices();
  for (auto& r : running) r.get();
  return out;
}

std::string promotion_list_joined(const std::vector<std::string_view>& items, std::string text) {
  static const auto frame = frame_of("promociones");
  std::size_t size = frame.first.size() + frame.second.size() + items.size();
  for (const auto i : items) size += i.size();
  text.clear();
  text.reserve(size);
  text.append(frame.first);
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) text.push_back(',');
    text.append(items[k]);
  }
  text.append(frame.second);
  return text;
}

std::string device_list_text(const std::vector<store::Device>& list, std::int64_t now_ms) {
  return list_answer("dispositivos", list, 192,
                     [now_ms](AnswerWriter& w, const store::Device& d) { write_device(w, d, now_ms); });
}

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
  j["imagen_miniatura"] =
      p.imagen && !p.imagen->miniatura.empty() ? Json(p.imagen->miniatura) : Json(nullptr);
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
