// promociones.php, edit_promocion.php, update_order.php, delete_promocion.php,
// delete_all_promociones.php and the public reportar.php.
#include <set>

#include "common/bounded_json.h"
#include "content_coding.h"
#include "field_labels.h"
#include "images.h"
#include "render.h"
#include "routes.h"

namespace orbia::api {

namespace {

constexpr std::size_t kTitleMax = 500;
constexpr std::size_t kMessageMax = 20000;
constexpr std::size_t kUrlMax = 20000;
constexpr std::size_t kListFieldMax = 200;
constexpr std::size_t kRangesMax = 100;

bool is_date_text(std::string_view s) {
  // "YYYY-MM-DD", optionally followed by a time after a blank or "T".
  if (s.size() < 10 || s.size() > 40) return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (s[i] < '0' || s[i] > '9') return false;
  if (s[4] != '-' || s[7] != '-') return false;
  return s.size() == 10 || s[10] == ' ' || s[10] == 'T';
}

std::string date_field(const Input& in, std::string_view name) {
  std::string v = trim(in.optional_text(name, 40));
  if (!v.empty() && !is_date_text(v))
    throw ApiError(400, field_sentence(name, "debe", "deben", " ser una fecha AAAA-MM-DD."));
  return v;
}

std::string ranges_field(const Input& in) {
  std::string v = trim(in.optional_text("multiples_fechas", 20000));
  if (v.empty()) return v;
  const auto ranges = parse_json_bounded(v);
  if (!ranges || !ranges->is_array()) throw ApiError(400, "Las fechas deben ser una lista JSON de rangos.");
  const nlohmann::json& parsed = *ranges;
  if (parsed.size() > kRangesMax) throw ApiError(400, "Se admiten como máximo 100 rangos de fechas.");
  for (const auto& r : parsed) {
    if (!r.is_object()) throw ApiError(400, "Cada rango de fechas debe tener inicio y fin.");
    for (const char* k : {"inicio", "fin"}) {
      auto it = r.find(k);
      if (it == r.end() || it->is_null()) continue;
      if (!it->is_string() || (!it->get<std::string>().empty() && !is_date_text(it->get<std::string>())))
        throw ApiError(400, "Los rangos de fechas deben usar fechas AAAA-MM-DD.");
    }
  }
  return v;
}

store::Schedule schedule_fields(const Input& in) {
  store::Schedule s;
  std::string mode = trim(in.optional_text("modo_programacion", 20));
  if (mode.empty()) mode = "rango";
  if (mode != "rango" && mode != "trimestre" && mode != "semanal")
    throw ApiError(400, "El tipo de programación debe ser rango, trimestre o semanal.");
  s.modo_programacion = mode;
  s.fecha_inicio = date_field(in, "fecha_inicio");
  s.fecha_fin = date_field(in, "fecha_fin");
  s.fecha_inicio2 = date_field(in, "fecha_inicio2");
  s.fecha_fin2 = date_field(in, "fecha_fin2");
  s.multiples_fechas = ranges_field(in);
  s.meses = in.optional_text("meses", kListFieldMax);
  s.semanas_mes = in.optional_text("semanas_mes", kListFieldMax);
  s.dias_semana = in.optional_text("dias_semana", kListFieldMax);
  return s;
}

double interval_field(const std::string& text) {
  auto v = parse_number(text);
  if (!v || *v < 1 || *v > 86400)
    throw ApiError(400, "El intervalo debe ser un número de segundos entre 1 y 86400.");
  return *v;
}

int flag_field(const std::string& text) {
  std::string t = trim(text);
  if (t == "1" || t == "true" || t == "on") return 1;
  if (t == "0" || t == "false" || t.empty()) return 0;
  throw ApiError(400, field_sentence("fijada", "debe", "deben", " ser 1 o 0."));
}

// Empty paths (a copy not written yet, or an older record without the small
// copy) name no file and are skipped.
void remove_images(FileStore& files, const store::ImagePair& p) {
  for (const auto* path : {&p.webp, &p.original, &p.miniatura})
    if (!path->empty()) files.remove(*path);
}

// The uploaded picture, stored as sent plus a WebP display copy and the
// feed's small WebP copy. Nothing is written unless all three can be made.
std::optional<store::ImagePair> store_image(Context& ctx) {
  const auto* f = ctx.in.file("imagen");
  if (!f || f->bytes.empty()) return std::nullopt;
  const auto& cfg = ctx.s.config;
  auto kind = check_image_upload(f->bytes, cfg.max_promotion_image_bytes, cfg.max_image_pixels);
  if (auto* r = std::get_if<ImageRefusal>(&kind)) throw ApiError(r->status, r->message);
  auto webp = make_webp_copy(f->bytes, cfg.display_image_max_side);
  if (auto* r = std::get_if<ImageRefusal>(&webp)) throw ApiError(r->status, r->message);
  auto small = make_webp_copy(f->bytes, kFeedCopyWidth, kFeedCopyMaxHeight);
  if (auto* r = std::get_if<ImageRefusal>(&small)) throw ApiError(r->status, r->message);
  store::ImagePair pair;
  pair.original = ctx.s.files.save(FileArea::Promotions, f->bytes, std::get<ImageKind>(kind).extension);
  try {
    pair.webp = ctx.s.files.save(FileArea::Promotions, std::get<std::string>(webp), "webp");
    pair.miniatura = ctx.s.files.save(FileArea::Promotions, std::get<std::string>(small), "webp");
  } catch (...) {
    remove_images(ctx.s.files, pair);
    throw;
  }
  return pair;
}

// Removes freshly written files when the store refuses or fails.
struct ImageGuard {
  FileStore& files;
  std::optional<store::ImagePair>& images;
  bool keep = false;
  ~ImageGuard() {
    if (!keep && images) remove_images(files, *images);
  }
};

std::optional<store::Id> laboratory_field(Context& ctx) {
  auto lab = ctx.in.optional_id("laboratorio_id");
  if (lab && !ctx.s.store.laboratory_exists(*lab)) throw ApiError(400, "El laboratorio indicado no existe.");
  return lab;
}

}  // namespace

std::shared_ptr<const EncodedText> promotion_list_for(Services& s, std::optional<std::string_view> device) {
  return device ? s.targeted_lists.encoded_for(s.store, s.promotions_cache, *device)
                : s.promotions_cache.encoded(s.store);
}

void fill_promotion_list_answer(Response& res, const std::shared_ptr<const EncodedText>& list, Coding coding,
                                bool not_modified) {
  res.append_header_token("Vary", "Accept-Encoding");
  res.set_header("ETag", list->etag(coding));
  // Kept by browsers and web views, but asked again every time: they then
  // send If-None-Match themselves and get a 304 while nothing changed.
  res.set_header("Cache-Control", "no-cache");
  if (not_modified) {
    res.status = 304;
    return;
  }
  if (coding != Coding::Identity) res.set_header("Content-Encoding", std::string(coding_token(coding)));
  res.set_shared(SharedText(list, &list->text(coding)), "application/json; charset=utf-8");
}

namespace {

// The list every widget polls: from the cache, in the coding the client
// takes (each made once per change), with its entity tag, and with no body
// for a client that already holds it. The answer shares the cached bytes
// instead of copying them.
void answer_promotion_list(Context& ctx) {
  // A widget names its device id to get the list for its targets.
  const auto device = device_query(ctx.in);
  const auto list = promotion_list_for(ctx.s, device);
  const Coding coding = list->offered(choose_coding(ctx.req.header("Accept-Encoding")));
  fill_promotion_list_answer(ctx.res, list, coding, none_match_hits(ctx.req.header("If-None-Match"), *list));
}

Json list_or_one(Context& ctx) {
  if (auto id_text = ctx.in.text("id"); id_text && !trim(*id_text).empty()) {
    const auto id = ctx.in.required_id("id");
    auto p = ctx.s.store.find_promotion(id);
    if (!p) throw ApiError(404, "Promoción no encontrada.");
    return ok({{"promociones", Json::array({promotion_json(*p)})}});
  }
  answer_promotion_list(ctx);
  return nullptr;
}

// The interval under either of its names, as create and edit both take it;
// nothing when neither is given or both are blank.
std::optional<std::string> interval_text(const Input& in) {
  for (const char* name : {"intervalo", "intervalo_segundos"})
    if (auto v = in.text(name); v && !trim(*v).empty()) return v;
  return std::nullopt;
}

Json create(Context& ctx) {
  const auto& who = ctx.require(Access::Staff);
  const auto& in = ctx.in;
  store::NewPromotion p;
  p.titulo = in.required_text("titulo", kTitleMax);
  p.mensaje = in.optional_text("mensaje", kMessageMax);
  const auto interval = interval_text(in);
  p.intervalo_segundos = interval ? interval_field(*interval) : 10.0;
  p.fijada = flag_field(in.optional_text("fijada", 10));
  p.laboratorio_id = laboratory_field(ctx);
  p.url_externa = trim(in.optional_text("url_externa", kUrlMax));
  require_link_shape(p.url_externa);
  p.schedule = schedule_fields(in);
  p.created_by = who.user_id;  // whatever created_by the request names
  p.destino = target_field(ctx).value_or(store::Target{});

  p.imagen = store_image(ctx);
  ImageGuard guard{ctx.s.files, p.imagen};
  const auto id = ctx.audited(
      ctx.audit_entry("promocion_publicada", {}, p.titulo), [&] { return ctx.s.store.create_promotion(p); },
      audit_names_new_row);
  guard.keep = true;
  const auto warning = check_saved_link(ctx.s, id, p.url_externa);
  auto stored = ctx.s.store.find_promotion(id);
  return ok({{"message", "Promoción guardada correctamente."},
             {"id", id},
             {"aviso_enlace", warning ? Json(*warning) : Json(nullptr)},
             {"promocion", stored ? promotion_json(*stored) : Json(nullptr)}});
}

Json edit(Context& ctx) {
  ctx.require(Access::Staff);
  const auto& in = ctx.in;
  const auto id = in.required_id("id");
  store::PromotionChange c;
  if (in.text("titulo")) c.titulo = in.required_text("titulo", kTitleMax);
  if (in.text("mensaje")) c.mensaje = in.optional_text("mensaje", kMessageMax);
  if (auto v = interval_text(in)) c.intervalo_segundos = interval_field(*v);
  if (in.text("fijada")) c.fijada = flag_field(in.optional_text("fijada", 10));
  if (in.text("laboratorio_id")) c.laboratorio_id = laboratory_field(ctx);
  if (in.text("url_externa")) {
    c.url_externa = trim(in.optional_text("url_externa", kUrlMax));
    require_link_shape(*c.url_externa);
  }
  // The schedule travels whole with its mode: a field the mode does not send
  // is cleared rather than left over from an earlier mode.
  if (in.text("modo_programacion")) c.schedule = schedule_fields(in);
  c.destino = target_field(ctx);
  // Older pages send no version: their saves are taken as before.
  c.expected_version = in.optional_id("version");

  c.imagen = store_image(ctx);
  ImageGuard guard{ctx.s.files, c.imagen};
  std::optional<store::ImagePair> replaced;
  std::string titulo;
  if (c.titulo) {
    titulo = *c.titulo;
  } else if (const auto before = ctx.s.store.find_promotion(id)) {
    titulo = before->titulo;
  }
  switch (ctx.audited(ctx.audit_entry("promocion_editada", std::to_string(id), titulo),
                      [&] { return ctx.s.store.update_promotion(id, c, &replaced); })) {
    case store::Outcome::NotFound: throw ApiError(404, "Promoción no encontrada.");
    case store::Outcome::Refused: throw ApiError(400, "El laboratorio indicado no existe.");
    case store::Outcome::Stale: throw stale_edit("esta promoción");
    default: break;
  }
  guard.keep = true;
  if (replaced) remove_images(ctx.s.files, *replaced);
  // Checked again whenever the link is sent: a provider may have changed
  // its sharing since the last save.
  std::optional<std::string> warning;
  if (c.url_externa) warning = check_saved_link(ctx.s, id, *c.url_externa);
  auto stored = ctx.s.store.find_promotion(id);
  return ok({{"message", "Promoción actualizada correctamente."},
             {"aviso_enlace", warning ? Json(*warning) : Json(nullptr)},
             {"promocion", stored ? promotion_json(*stored) : Json(nullptr)}});
}

Json update_order(Context& ctx) {
  ctx.require(Access::Staff);
  auto text = ctx.in.text("order_data");
  if (!text || trim(*text).empty()) throw ApiError(400, field_missing("order_data"));
  const auto order_json = parse_json_bounded(*text);
  if (!order_json) throw ApiError(400, "El orden enviado no es JSON válido.");
  const nlohmann::json& parsed = *order_json;
  if (!parsed.is_array() || parsed.empty())
    throw ApiError(400, "El orden enviado debe ser una lista de {id, orden}.");
  if (parsed.size() > 100000) throw ApiError(400, "El orden enviado es demasiado grande.");
  std::vector<store::OrderEntry> order;
  std::set<store::Id> seen;
  auto as_int = [](const nlohmann::json& v) -> std::optional<std::int64_t> {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_string()) return parse_int(v.get<std::string>());
    return std::nullopt;
  };
  for (const auto& e : parsed) {
    if (!e.is_object() || !e.contains("id") || !e.contains("orden"))
      throw ApiError(400, "El orden enviado debe ser una lista de {id, orden}.");
    auto id = as_int(e["id"]);
    auto orden = as_int(e["orden"]);
    if (!id || *id <= 0 || !orden)
      throw ApiError(400, "Cada elemento del orden enviado necesita id y orden enteros.");
    if (!seen.insert(*id).second)
      throw ApiError(400, "El orden enviado repite la promoción " + std::to_string(*id) + ".");
    order.push_back({*id, *orden});
  }
  if (ctx.s.store.save_order(order) == store::Outcome::NotFound)
    throw ApiError(404, "El orden enviado nombra una promoción que no existe; no se cambió nada.");
  return ok({{"message", "Orden actualizado."}});
}

Json delete_one(Context& ctx) {
  ctx.require(Access::Staff);
  const auto id = ctx.in.required_id("id");
  const auto before = ctx.s.store.find_promotion(id);
  auto removed = ctx.audited(
      ctx.audit_entry("promocion_eliminada", std::to_string(id), before ? before->titulo : std::string()),
      [&] { return ctx.s.store.delete_promotion(id); });
  if (!removed) throw ApiError(404, "Promoción no encontrada.");
  for (const auto& p : removed->images) remove_images(ctx.s.files, p);
  return ok({{"message", "Promoción eliminada."}});
}

Json delete_all(Context& ctx) {
  ctx.require(Access::Staff);
  auto removed = ctx.audited(
      ctx.audit_entry("promociones_eliminadas", "todas"), [&] { return ctx.s.store.delete_all_promotions(); },
      [](store::AuditEntry& e, const store::WriteFacts& facts) {
        e.detail = std::to_string(facts.count.value_or(0)) + " promociones";
      });
  for (const auto& p : removed.images) remove_images(ctx.s.files, p);
  const auto n = removed.count;
  return ok({{"message", n == 1 ? std::string("Se eliminó 1 promoción.")
                                : "Se eliminaron " + std::to_string(n) + " promociones."},
             {"eliminadas", n}});
}

Json report(Context& ctx) {
  const auto& in = ctx.in;
  const auto promo = in.required_id("promocion_id");
  const auto motivo = in.required_text("motivo", 200);
  const auto otro = trim(in.optional_text("motivo_otro", 2000));
  if (motivo == "Otro" && otro.empty()) throw ApiError(400, "Describe el motivo del reporte.");
  auto id = ctx.s.store.create_report(promo, motivo, otro);
  if (!id) throw ApiError(404, "Promoción no encontrada.");
  return ok({{"message", "Reporte enviado correctamente."}, {"id", *id}});
}

}  // namespace

void add_promotion_routes(RouteTable& t, const Config& c) {
  const auto image_body = c.max_promotion_image_bytes + c.max_form_bytes;
  t["promociones.php"] = {{{"GET", {Access::Public, list_or_one}}, {"POST", {Access::Staff, create}}},
                          image_body};
  t["edit_promocion.php"] = {{{"POST", {Access::Staff, edit}}}, image_body};
  t["update_order.php"] = {{{"POST", {Access::Staff, update_order}}}, c.max_form_bytes};
  t["delete_promocion.php"] = {{{"POST", {Access::Staff, delete_one}}}, c.max_form_bytes};
  t["delete_all_promociones.php"] = {{{"POST", {Access::Staff, delete_all}}}, c.max_form_bytes};
  t["reportar.php"] = {{{"POST", {Access::Public, report}}}, c.max_form_bytes};
}

}  // namespace orbia::api
