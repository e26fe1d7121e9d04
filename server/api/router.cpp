#include "router.h"

#include <algorithm>

#include "common/metrics.h"
#include "file_store.h"
#include "manual_page.h"
#include "render.h"
#include "request_fields.h"
#include "request_log.h"
#include "response_writer.h"
#include "rollout.h"

namespace orbia::api {

namespace {

const char* mime_of(const std::string& name) {
  auto ext = name.substr(name.rfind('.') + 1);
  if (ext == "jpg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "zip") return "application/zip";
  if (ext == "exe") return "application/vnd.microsoft.portable-executable";
  if (ext == "msi") return "application/x-msi";
  return "application/octet-stream";
}

// `name` when `path` is `prefix` followed by one non-empty path segment.
std::optional<std::string> segment_after(const std::string& path, const std::string& prefix) {
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  auto rest = path.substr(prefix.size());
  if (rest.find('/') != std::string::npos) return std::nullopt;
  return rest;
}

}  // namespace

std::optional<std::string> script_of(const std::string& path, const std::string& api_prefix) {
  auto name = segment_after(path, api_prefix);
  if (!name || name->size() <= 4 || name->compare(name->size() - 4, 4, ".php") != 0) return std::nullopt;
  for (std::size_t i = 0; i + 4 < name->size(); ++i) {
    const char c = (*name)[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return std::nullopt;
  }
  return name;
}

Router::Router(Config& config, Services& services)
    : config_(config),
      services_(services),
      promotion_list_path_(config.api_path() + "/promociones.php"),
      api_prefix_(config.api_path() + "/") {
  add_promotion_routes(routes_, config);
  add_review_routes(routes_, config);
  add_account_routes(routes_, config);
  add_fleet_routes(routes_, config);
  add_support_routes(routes_, config);
  add_stats_routes(routes_, config);
  add_embed_routes(routes_, config);
  add_site_routes(routes_, config);
  add_audit_routes(routes_, config);
  std::vector<std::string> scripts;
  for (const auto& [name, _] : routes_) scripts.push_back(name);
  metrics::global().name_scripts(scripts);
}

Router::Found Router::find(std::string_view target, std::string_view method) const {
  Found found;
  // The path is still encoded here; script names never need escapes.
  const auto script = script_of(std::string(target.substr(0, target.find('?'))), config_.api_path() + "/");
  if (!script) return found;
  const auto it = routes_.find(*script);
  if (it == routes_.end()) return found;
  found.script = &it->second;
  const auto m = it->second.by_method.find(std::string(method));
  if (m != it->second.by_method.end()) found.route = &m->second;
  return found;
}

void Router::cors(const std::string& origin, Response& res, bool private_network_asked) const {
  const auto& allowed = config_.cors_origins;
  bool origin_allowed = false;
  if (std::find(allowed.begin(), allowed.end(), "*") != allowed.end()) {
    res.set_header("Access-Control-Allow-Origin", "*");
    origin_allowed = true;
  } else if (!origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.append_header_token("Vary", "Origin");
    origin_allowed = true;
  }
  // The usual deployment is a server on the organisation's private network:
  // a browser's Private Network Access preflight asks whether a page from
  // elsewhere may reach it, and an allowed origin may.
  if (private_network_asked && origin_allowed) res.set_header("Access-Control-Allow-Private-Network", "true");
  // Named one by one: a wildcard here does not cover Authorization.
  res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept, X-Requested-With");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.set_header("Access-Control-Expose-Headers", "Retry-After");
  res.set_header("Access-Control-Max-Age", "600");
}

void Router::finish(const Request& req, Response& res) const {
  cors(req.header("Origin"), res,
       req.method == "OPTIONS" && req.header("Access-Control-Request-Private-Network") == "true");
  res.set_header("X-Content-Type-Options", "nosniff");
  if (res.status == 0) res.status = 200;
  if (res.status >= 400 && !res.has_body()) send_refusal(res, res.status, status_text(res.status));
}

void Router::dispatch(const Request& req, Response& res, const std::string& script, const Caller& caller) {
  res.set_header("Cache-Control", "no-store");
  auto it = routes_.find(script);
  if (it == routes_.end()) return send_refusal(res, 404, "El script " + script + " no existe.");
  auto m = it->second.by_method.find(req.method);
  if (m == it->second.by_method.end()) {
    std::string allow;
    for (const auto& [method, r] : it->second.by_method) allow += (allow.empty() ? "" : ", ") + method;
    res.set_header("Allow", allow + ", OPTIONS");
    return send_refusal(res, 405, "Método no permitido para " + script + ".");
  }
  // Other nodes rebuild their copy of the list when this request changed it
  // (only requests that write can).
  struct TellOthers {
    Services& services;
    std::optional<std::uint64_t> before;
    ~TellOthers() {
      if (!before) return;
      try {
        if (services.store.promotions_generation() == *before) return;
      } catch (const std::exception& e) {
        current_request_log().error = std::string("cannot tell whether the list changed: ") + e.what();
      }
      services.cluster.promotions_changed();
    }
  } tell_others{services_, services_.cluster.promotions_changed && req.method != "GET" && req.method != "HEAD"
                               ? std::optional<std::uint64_t>(services_.store.promotions_generation())
                               : std::nullopt};
  try {
    Input in = Input::parse(req);
    Context ctx(req, res, in, services_);
    if (caller) ctx.preset_identity(*caller);
    if (m->second.access != Access::Public) ctx.require(m->second.access);
    Json body = m->second.handler(ctx);
    // Whoever changed the list finds the change on their next request.
    if (req.method == "POST") services_.promotions_cache.settle(services_.store);
    if (!body.is_null())
      send_json(res, 200, body);
    else if (res.status == 0)
      res.status = 200;
  } catch (const ApiError& e) {
    send_refusal(res, e.status(), e.what());
  } catch (const std::exception& e) {
    current_request_log().error = e.what();
    send_refusal(res, 500, "Error interno del servidor. Inténtalo de nuevo.");
  }
}

// For a proxy or a supervisor: /healthz answers while the process serves;
// /readyz also asks the store one cheap question (it was opened, so its
// migrations ran) and, with several nodes, checks the link to the others.
void Router::health(bool readiness, Response& res) {
  res.set_header("Cache-Control", "no-store");
  if (!readiness) return send_json(res, 200, Json{{"ok", true}, {"status", "alive"}});
  Json answer{{"ok", true}, {"store", "ok"}};
  try {
    services_.store.get_setting("readiness_probe");
  } catch (const std::exception& e) {
    current_request_log().error = std::string("store not reachable: ") + e.what();
    answer["ok"] = false;
    answer["store"] = "unreachable";
  }
  if (services_.cluster.ready) answer["cluster"] = services_.cluster.ready() ? "ok" : "disconnected";
  if (answer.value("cluster", "ok") != "ok") answer["ok"] = false;
  if (answer["ok"] == false)
    answer["message"] =
        "El servidor aún no está listo: el almacén o el enlace con los demás nodos no responde.";
  send_json(res, answer["ok"] == true ? 200 : 503, answer);
}

void Router::serve_file(FileArea area, const std::string& name, Response& res) {
  if (auto p = services_.files.locate(area, name)) {
    res.set_file(*p, mime_of(name));
    // Stored names are never reused, so a copy may be kept for good.
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    return;
  }
  send_refusal(res, 404, "Archivo no encontrado.");
}

void Router::route(Request& req, Response& res, std::shared_ptr<RequestBody> body, const Caller& caller) {
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  const std::string site = config_.site_root;
  const std::string api = config_.api_path();
  const std::string& path = req.path;
  if (auto script = script_of(path, api + "/")) {
    read_form_body(req, std::move(body));
    return dispatch(req, res, *script, caller);
  }
  if (req.method != "GET" && req.method != "HEAD") return send_refusal(res, 404, status_text(404));
  if (path == "/healthz" || path == "/readyz") return health(path == "/readyz", res);

  // The update endpoint: the newest published release offered to the
  // workstation that asks (naming its device id; one that does not gets only
  // what is offered to the whole fleet); 204 (nothing to install) when none is.
  if (path == api + "/uploads/updater.json") {
    res.set_header("Cache-Control", "no-cache");
    std::optional<std::string> device;
    if (const auto* named = req.param("device_id"); named && !named->empty()) {
      if (named->size() > 100 || !valid_utf8(*named) ||
          std::any_of(named->begin(), named->end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return send_refusal(res, 400, "El identificador del equipo no es válido.");
      device = *named;
    }
    const auto releases = services_.store.list_releases();
    const auto sede = device ? services_.store.site_of_device(*device) : std::nullopt;
    const auto* offered = release_for(releases, device, sede);
    if (!offered) {
      res.status = 204;
      return;
    }
    return send_json(res, 200, update_manifest_json(*offered, config_.api_base_url()));
  }
  if (auto name = segment_after(path, site + "/uploads/promociones/"))
    return serve_file(FileArea::Promotions, *name, res);
  const std::pair<const char*, FileArea> api_areas[] = {{"/uploads/broadcast/", FileArea::Broadcast},
                                                        {"/uploads/soporte/", FileArea::Tickets},
                                                        {"/uploads/releases/", FileArea::Releases}};
  for (const auto& [dir, area] : api_areas)
    if (auto name = segment_after(path, api + dir)) return serve_file(area, *name, res);

  if (path == site + "/manual/" || path == site + "/manual/index.html") {
    res.set_header("Cache-Control", "no-cache");
    res.set_text(manual_page_html(), "text/html; charset=utf-8");
    return;
  }
  if (path == site + "/manual") return res.redirect(site + "/manual/", 301);
  send_refusal(res, 404, status_text(404));
}

}  // namespace orbia::api
