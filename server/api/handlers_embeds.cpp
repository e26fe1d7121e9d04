// Embed health: the check of a promotion's embedded link at its save, the
// workstations' reports of frames they could not show, and the summary the
// management list and the editor read.
#include "link_check.h"
#include "link_rules.h"
#include "log.h"
#include "routes.h"

namespace orbia::api {

namespace {

constexpr std::size_t kMaxReports = 200;
constexpr std::size_t kMaxReportUrl = 4096;
// What a workstation can tell about a frame (see the page's feed/embeds):
// that it never loaded. A frame's load event fires for error pages too.
constexpr std::string_view kReasons[] = {"sin_respuesta"};

Json record_reports(Context& ctx) {
  const auto device = identifier_field(ctx.in, "device_id");
  nlohmann::json list = nlohmann::json::parse(ctx.in.text("informes").value_or(""), nullptr, false);
  if (!list.is_array()) throw ApiError(400, "Los informes deben ser una lista.");
  if (list.size() > kMaxReports)
    throw ApiError(400, "Un envío admite como mucho " + std::to_string(kMaxReports) + " informes.");
  std::vector<store::EmbedReport> reports;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    const auto where = "El informe " + std::to_string(i + 1);
    if (!e.is_object()) throw ApiError(400, where + " no es un objeto.");
    store::EmbedReport r;
    const auto id = e.find("promocion_id");
    if (id == e.end() || !id->is_number_integer() || id->get<std::int64_t>() <= 0)
      throw ApiError(400, where + " tiene un campo promocion_id no válido.");
    r.promocion_id = id->get<std::int64_t>();
    const auto url = e.find("url");
    if (url == e.end() || !url->is_string() || url->get<std::string>().empty() ||
        url->get<std::string>().size() > kMaxReportUrl)
      throw ApiError(400, where + " tiene un campo url no válido.");
    r.url = url->get<std::string>();
    const auto estado = e.find("estado");
    if (estado == e.end() || !estado->is_string() || (*estado != "fallo" && *estado != "ok"))
      throw ApiError(400, where + " tiene un estado que no es fallo ni ok.");
    r.failed = *estado == "fallo";
    if (r.failed) {
      const auto motivo = e.find("motivo");
      const bool known = motivo != e.end() && motivo->is_string() &&
                         std::find(std::begin(kReasons), std::end(kReasons), motivo->get<std::string>()) !=
                             std::end(kReasons);
      if (!known) throw ApiError(400, where + " tiene un motivo que no se conoce.");
      r.motivo = motivo->get<std::string>();
    }
    reports.push_back(std::move(r));
  }
  const auto known = ctx.s.store.record_embed_reports(device, reports);
  return ok({{"message", "Informes registrados."},
             {"registrados", known},
             {"ignorados", static_cast<std::int64_t>(reports.size()) - known}});
}

Json health(Context& ctx) {
  Json out = Json::array();
  for (const auto& h : ctx.s.store.embed_health())
    out.push_back({{"promocion_id", h.promocion_id},
                   {"aviso", h.aviso.empty() ? Json(nullptr) : Json(h.aviso)},
                   {"equipos", h.equipos},
                   {"motivo", h.motivo.empty() ? Json(nullptr) : Json(h.motivo)}});
  return ok({{"enlaces", std::move(out)}});
}

}  // namespace

void require_link_shape(std::string_view url_externa) {
  if (frame_target(url_externa).kind == FrameTarget::Kind::NotUrl)
    throw ApiError(400,
                   "El enlace de Canva o Google Drive no es una dirección web: debe empezar por https://.");
}

std::optional<std::string> check_saved_link(Services& s, store::Id promocion_id,
                                            std::string_view url_externa) {
  const auto target = frame_target(url_externa);
  // Pictures are not framed, so framing headers do not matter to them.
  std::optional<std::string> warning;
  if (target.kind == FrameTarget::Kind::Frame && s.config.link_check_enabled) {
    warning = check_frame_link(target.url, {std::chrono::milliseconds(s.config.link_check_timeout_ms),
                                            s.config.link_check_allow_loopback});
    if (warning)
      log_event("info", {{"event", "link_check_warning"},
                         {"promocion_id", promocion_id},
                         {"url", target.url},
                         {"aviso", *warning}});
  }
  s.store.record_link_check(promocion_id, target.url, warning.value_or(""));
  return warning;
}

void add_embed_routes(RouteTable& t, const Config& c) {
  const auto small = c.max_form_bytes;
  // Posted by workstations, which identify themselves by their id as they do
  // for impressions.
  t["reportar_embed.php"] = {{{"POST", {Access::Public, record_reports}}}, small};
  t["get_salud_enlaces.php"] = {{{"GET", {Access::Staff, health}}}, small};
}

}  // namespace orbia::api
