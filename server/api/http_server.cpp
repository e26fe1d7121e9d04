#include "http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <regex>

#include "file_store.h"
#include "log.h"
#include "manual_page.h"
#include "render.h"
#include "request_log.h"
#include "routes.h"

namespace orbia::api {

RequestLog& current_request_log() {
  thread_local RequestLog log;
  return log;
}

namespace {

// Multipart framing and the small text fields around a file.
constexpr std::uint64_t kEnvelopeAllowance = 64 * 1024;
constexpr const char* kJsonType = "application/json; charset=utf-8";

std::string regex_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/';
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

const char* status_text(int status) {
  switch (status) {
    case 400: return "Solicitud no válida.";
    case 401: return "Debes iniciar sesión para esta acción.";
    case 403: return "No tienes permiso para esta acción.";
    case 404: return "Recurso no encontrado.";
    case 405: return "Método no permitido.";
    case 413: return "La solicitud es demasiado grande.";
    case 415: return "Tipo de contenido no admitido.";
    case 429: return "Demasiadas solicitudes.";
    default: return status >= 500 ? "Error interno del servidor." : "Solicitud rechazada.";
  }
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

void send_refusal(httplib::Response& res, int status, const std::string& message) {
  Json body;
  body["success"] = false;
  body["message"] = message;
  body["error"] = message;  // the ticket and intervention scripts read this one
  send_json(res, status, body);
}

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

// Streams a file instead of reading it whole: release packages are large and
// a fleet may fetch one at the same moment.
void send_file(httplib::Response& res, const std::filesystem::path& path, const std::string& name) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!*in || ec) {
    send_refusal(res, 404, "Archivo no encontrado.");
    return;
  }
  // Stored names are never reused, so a copy may be kept for good.
  res.set_header("Cache-Control", "public, max-age=31536000, immutable");
  res.set_content_provider(size, mime_of(name), [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    std::array<char, 64 * 1024> buf;
    in->clear();
    in->seekg(static_cast<std::streamoff>(offset));
    const auto n = std::min(length, buf.size());
    in->read(buf.data(), static_cast<std::streamsize>(n));
    const auto got = in->gcount();
    if (got <= 0) return false;
    return sink.write(buf.data(), static_cast<std::size_t>(got));
  });
}

std::optional<std::uint64_t> content_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  auto v = parse_int(req.get_header_value("Content-Length"));
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

std::uint64_t received_bytes(const httplib::Request& req) {
  std::uint64_t n = req.body.size();
  for (const auto& [name, part] : req.files) n += part.content.size() + part.name.size() + part.filename.size();
  return n;
}

}  // namespace

struct HttpServer::Impl {
  Impl(Config& c, store::Store& s)
      : config(c),
        files(c.site_files_dir()),
        throttle(GuessThrottle::Policy{c.throttle_base_delay_ms, c.throttle_max_delay_ms}),
        services{c, s, files, throttle, {}} {
    add_promotion_routes(routes, c);
    add_review_routes(routes, c);
    add_account_routes(routes, c);
    add_fleet_routes(routes, c);
    add_support_routes(routes, c);
    for (const auto& [name, r] : routes) largest_body = std::max(largest_body, r.max_body);
    if (!c.tls_cert_file.empty()) {
      server = std::make_unique<httplib::SSLServer>(c.tls_cert_file.c_str(), c.tls_key_file.c_str());
      if (!server->is_valid())
        throw std::runtime_error("no se pudo cargar el certificado TLS o su clave (" + c.tls_cert_file + ")");
    } else {
      server = std::make_unique<httplib::Server>();
    }
    setup();
  }

  void setup();
  void dispatch(const httplib::Request& req, httplib::Response& res, const std::string& script);
  void cors(const httplib::Request& req, httplib::Response& res) const;
  void log_request(const httplib::Request& req, const httplib::Response& res) const;

  Config& config;
  FileStore files;
  GuessThrottle throttle;
  Services services;
  RouteTable routes;
  std::uint64_t largest_body = 0;
  std::unique_ptr<httplib::Server> server;
  socket_t listen_socket = INVALID_SOCKET;
};

void HttpServer::Impl::cors(const httplib::Request& req, httplib::Response& res) const {
  const auto origin = req.get_header_value("Origin");
  const auto& allowed = config.cors_origins;
  if (std::find(allowed.begin(), allowed.end(), "*") != allowed.end()) {
    res.set_header("Access-Control-Allow-Origin", "*");
  } else if (!origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
  }
  // Named one by one: a wildcard here does not cover Authorization.
  res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept, X-Requested-With");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.set_header("Access-Control-Expose-Headers", "Retry-After");
  res.set_header("Access-Control-Max-Age", "600");
}

void HttpServer::Impl::log_request(const httplib::Request& req, const httplib::Response& res) const {
  auto& rl = current_request_log();
  const auto elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - rl.started).count();
  Json line;
  line["method"] = req.method;
  line["path"] = req.path;  // the query string is left out: it may carry search text
  line["status"] = res.status;
  line["ms"] = std::round(elapsed * 100) / 100;
  line["bytes"] = res.body.empty() ? res.content_length_ : res.body.size();
  line["remote"] = req.remote_addr;
  if (rl.user_id) line["user"] = *rl.user_id;
  if (!rl.error.empty()) line["error"] = rl.error;
  log_event(res.status >= 500 ? "error" : "info", std::move(line));
}

void HttpServer::Impl::dispatch(const httplib::Request& req, httplib::Response& res, const std::string& script) {
  res.set_header("Cache-Control", "no-store");
  auto it = routes.find(script);
  if (it == routes.end()) return send_refusal(res, 404, "El script " + script + " no existe.");
  auto m = it->second.by_method.find(req.method);
  if (m == it->second.by_method.end()) {
    std::string allow;
    for (const auto& [method, r] : it->second.by_method) allow += (allow.empty() ? "" : ", ") + method;
    res.set_header("Allow", allow + ", OPTIONS");
    return send_refusal(res, 405, "Método no permitido para " + script + ".");
  }
  try {
    if (received_bytes(req) > it->second.max_body + kEnvelopeAllowance)
      throw ApiError(413, "La solicitud es demasiado grande.");
    Input in = Input::parse(req);
    Context ctx(req, res, in, services);
    if (m->second.access != Access::Public) ctx.require(m->second.access);
    Json body = m->second.handler(ctx);
    if (!body.is_null()) send_json(res, 200, body);
    else if (res.status == -1) res.status = 200;
  } catch (const ApiError& e) {
    send_refusal(res, e.status(), e.what());
  } catch (const std::exception& e) {
    current_request_log().error = e.what();
    send_refusal(res, 500, "Error interno del servidor. Inténtalo de nuevo.");
  }
}

void HttpServer::Impl::setup() {
  auto& svr = *server;
  const int threads = config.threads;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  svr.set_payload_max_length(largest_body + kEnvelopeAllowance);
  svr.set_keep_alive_max_count(1000);
  svr.set_keep_alive_timeout(2);
  svr.set_read_timeout(30);
  svr.set_write_timeout(30);
  svr.set_tcp_nodelay(true);
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which
  // would let a second server bind the same port and silently share it.
  svr.set_socket_options([this](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_socket = sock;
  });

  const std::string site = regex_escape(config.site_root);
  const std::string api = site + "/api";
  const std::regex api_script("^" + api + "/([A-Za-z0-9_]+)\\.php$");

  svr.set_pre_routing_handler([this, api_script](const httplib::Request& req, httplib::Response& res) {
    auto& rl = current_request_log();
    rl = RequestLog{std::chrono::steady_clock::now(), std::nullopt, {}};
    if (req.method == "OPTIONS") {
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    // Refuse an announced body that no script here would take, before it is read.
    std::smatch m;
    if (auto len = content_length(req); len && std::regex_match(req.path, m, api_script)) {
      auto it = routes.find(m[1].str() + ".php");
      const auto limit = (it == routes.end() ? config.max_form_bytes : it->second.max_body) + kEnvelopeAllowance;
      if (*len > limit) {
        res.set_header("Connection", "close");
        send_refusal(res, 413, "La solicitud es demasiado grande.");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    cors(req, res);
    res.set_header("X-Content-Type-Options", "nosniff");
  });

  auto api_handler = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(req, res, req.matches[1].str() + ".php");
  };
  svr.Get("^" + api + "/([A-Za-z0-9_]+)\\.php$", api_handler);
  svr.Post("^" + api + "/([A-Za-z0-9_]+)\\.php$", api_handler);

  // The update endpoint: always the newest published release; 204 (nothing
  // to install) until there is one.
  svr.Get("^" + api + "/uploads/updater\\.json$", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    auto newest = services.store.newest_release();
    if (!newest) {
      res.status = 204;
      return;
    }
    send_json(res, 200, update_manifest_json(*newest, config.api_base_url()));
  });

  svr.Get("^" + site + "/uploads/promociones/([^/]+)$", [this](const httplib::Request& req, httplib::Response& res) {
    const auto name = req.matches[1].str();
    if (auto p = files.locate(FileArea::Promotions, name)) return send_file(res, *p, name);
    send_refusal(res, 404, "Archivo no encontrado.");
  });
  svr.Get("^" + api + "/uploads/(broadcast|soporte|releases)/([^/]+)$",
          [this](const httplib::Request& req, httplib::Response& res) {
            const auto dir = req.matches[1].str();
            const auto name = req.matches[2].str();
            const auto area = dir == "broadcast" ? FileArea::Broadcast
                              : dir == "soporte" ? FileArea::Tickets
                                                 : FileArea::Releases;
            if (auto p = files.locate(area, name)) return send_file(res, *p, name);
            send_refusal(res, 404, "Archivo no encontrado.");
          });

  svr.Get("^" + site + "/manual/(index\\.html)?$", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    res.set_content(manual_page_html(), "text/html; charset=utf-8");
  });
  const std::string manual_url = config.site_root + "/manual/";
  svr.Get("^" + site + "/manual$",
          [manual_url](const httplib::Request&, httplib::Response& res) { res.set_redirect(manual_url, 301); });

  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && res.status >= 400) send_refusal(res, res.status, status_text(res.status));
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      current_request_log().error = e.what();
    } catch (...) {
      current_request_log().error = "unknown exception";
    }
    send_refusal(res, 500, "Error interno del servidor. Inténtalo de nuevo.");
  });
  svr.set_logger([this](const httplib::Request& req, const httplib::Response& res) { log_request(req, res); });
}

HttpServer::HttpServer(Config& config, store::Store& store) : impl_(std::make_unique<Impl>(config, store)) {}

HttpServer::~HttpServer() = default;

int HttpServer::bind() {
  auto& c = impl_->config;
  int port = c.port == 0 ? impl_->server->bind_to_any_port(c.listen_address)
                         : (impl_->server->bind_to_port(c.listen_address, c.port) ? c.port : -1);
  if (port <= 0)
    throw std::runtime_error("no se pudo escuchar en " + c.listen_address + ":" + std::to_string(c.port));
  // The library listens with a backlog of 5; a fleet starting at once, or a
  // page firing a few requests together, overflows it and connections get
  // reset. Listening again on the bound socket raises the backlog.
  if (impl_->listen_socket != INVALID_SOCKET) ::listen(impl_->listen_socket, 1024);
  settle_public_base_url(c, port);
  return port;
}

void HttpServer::serve() { impl_->server->listen_after_bind(); }

void HttpServer::stop() { impl_->server->stop(); }

}  // namespace orbia::api
