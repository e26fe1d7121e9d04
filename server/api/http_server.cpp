#include "http_server.h"

#include <httplib.h>  // the request and answer types the handlers read and fill

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cmath>
#include <thread>

#include <unistd.h>

#include "content_coding.h"
#include "file_store.h"
#include "log.h"
#include "manual_page.h"
#include "render.h"
#include "request_body.h"
#include "request_fields.h"
#include "request_log.h"
#include "routes.h"
#include "shared_text_body.h"

namespace orbia::api {

RequestLog& current_request_log() {
  thread_local RequestLog log;
  return log;
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Multipart framing and the small text fields around a file.
constexpr std::uint64_t kEnvelopeAllowance = 64 * 1024;
constexpr const char* kJsonType = "application/json; charset=utf-8";

// Per-connection deadlines. A new connection (and its TLS handshake) must
// deliver a whole request header promptly; a kept-alive connection may wait a
// little for its next request; a body or an answer must keep moving.
constexpr auto kFirstHeaderTime = std::chrono::seconds(10);
constexpr auto kKeepAliveTime = std::chrono::seconds(10);
// Announced in Keep-Alive, well under the real deadline: a client that reuses
// a connection just as the server closes it sees a failed request, and
// clients time their own closing by this figure with timers that run late
// under load.
constexpr const char* kKeepAliveAnnounced = "timeout=5";
constexpr auto kProgressTime = std::chrono::seconds(30);
// After refusing a body still on its way, how long the rest is read and
// dropped so the client reads the refusal instead of a reset connection.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A multipart body past this size (or of unknown size) is written to a file
// while it arrives instead of being kept in memory.
constexpr std::uint64_t kInMemoryUpload = 256 * 1024;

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
    case 501: return "La codificación de la solicitud no está admitida.";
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

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// A request body as Beast reads it: into memory, or, once the connection has
// named a folder for it, straight into an unnamed file there, a buffer at a
// time, so an upload costs no more memory than the read buffer.
struct SpoolBody {
  struct value_type {
    std::string text;
    std::filesystem::path spool_dir;  // set before the body is read: write it to a file
    UniqueFd file;
    std::uint64_t size = 0;
  };

  static std::uint64_t size(const value_type& v) { return v.file ? v.size : v.text.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (body_.spool_dir.empty()) {
        // The length was checked against the body limit before reading.
        if (length) body_.text.reserve(static_cast<std::size_t>(*length));
        return;
      }
      try {
        body_.file = unnamed_temporary_file(body_.spool_dir);
      } catch (const std::system_error& e) {
        ec = beast::error_code(e.code().value(), boost::system::generic_category());
      }
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t taken = 0;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        const auto* data = static_cast<const char*>(b.data());
        if (!body_.file) {
          body_.text.append(data, b.size());
          taken += b.size();
          continue;
        }
        for (std::size_t done = 0; done < b.size();) {
          const auto n = ::write(body_.file.get(), data + done, b.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            ec = beast::error_code(errno, boost::system::generic_category());
            return taken;
          }
          done += static_cast<std::size_t>(n);
          taken += static_cast<std::size_t>(n);
          body_.size += static_cast<std::uint64_t>(n);
        }
      }
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using WireRequest = http::request<SpoolBody>;

// Refuses the framings a proxy in front could read differently from this
// server (the body of one request run as another): a transfer coding whose
// last coding is not chunked, chunked applied twice, a coding this server does
// not decode, a transfer coding in HTTP/1.0, or one beside a Content-Length.
// Answers the status (400, 501) and its message, or nothing.
std::optional<std::pair<int, std::string>> framing_refusal(const http::request_header<>& h) {
  std::vector<std::string> codings;
  bool any = false;
  for (const auto& field : h) {
    if (field.name() != http::field::transfer_encoding) continue;
    any = true;
    std::string_view value = field.value();
    for (std::size_t at = 0; at <= value.size();) {
      const auto end = std::min(value.find(',', at), value.size());
      auto token = value.substr(at, end - at);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (!token.empty()) codings.emplace_back(token);
      at = end + 1;
    }
  }
  if (!any) return std::nullopt;
  const std::pair<int, std::string> bad{400, "La solicitud no indica bien la longitud de su cuerpo."};
  if (h.version() < 11 || h.count(http::field::content_length) > 0 || codings.empty()) return bad;
  if (!iequals(codings.back(), "chunked")) return bad;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (iequals(codings[i], "chunked")) return bad;
  }
  if (codings.size() > 1) return std::pair<int, std::string>{501, status_text(501)};
  return std::nullopt;
}

// What the connection knows about the client, for handlers and the log.
struct Peer {
  std::string address;
  int port = -1;
};

// An answer ready to write, with what its log line needs.
struct Answer {
  http::message_generator message;
  bool keep_alive = false;
  Json log;  // everything but the duration, known once written
};

// `name` when `path` is `prefix` followed by one non-empty path segment.
std::optional<std::string> segment_after(const std::string& path, const std::string& prefix) {
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  auto rest = path.substr(prefix.size());
  if (rest.find('/') != std::string::npos) return std::nullopt;
  return rest;
}

// "<name>.php" when `path` is an API script under `api_prefix` ("/orbia/api/").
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

}  // namespace

struct HttpServer::Impl {
  Impl(Config& c, store::Store& s)
      : config(c),
        files(c.site_files_dir()),
        throttle(GuessThrottle::Policy{c.throttle_base_delay_ms, c.throttle_max_delay_ms}),
        services{c, s, files, throttle, {}},
        workers(static_cast<std::size_t>(std::max(1, c.threads))) {
    add_promotion_routes(routes, c);
    add_review_routes(routes, c);
    add_account_routes(routes, c);
    add_fleet_routes(routes, c);
    add_support_routes(routes, c);
    add_stats_routes(routes, c);
    add_site_routes(routes, c);
    if (!c.tls_cert_file.empty()) {
      tls.emplace(asio::ssl::context::tls_server);
      try {
        tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1 | asio::ssl::context::no_compression);
        tls->use_certificate_chain_file(c.tls_cert_file);
        tls->use_private_key_file(c.tls_key_file, asio::ssl::context::pem);
      } catch (const boost::system::system_error&) {
        throw std::runtime_error("no se pudo cargar el certificado TLS o su clave (" + c.tls_cert_file + ")");
      }
    }
  }

  // What a request may send, from its header: every body may take the form
  // limit; a multipart upload may take its script's own limit when the caller
  // holds the role the script asks for it, which is why that caller is known
  // before the body is read.
  struct BodyPlan {
    std::uint64_t form_limit = 0;
    std::uint64_t upload_limit = 0;  // == form_limit where no larger body is taken
    Access uploader = Access::Public;
    bool multipart = false;
  };
  BodyPlan plan_body(const http::request_header<>& h) const;
  // Where uploads are written while they arrive.
  std::filesystem::path spool_dir() const { return config.data_dir / "tmp"; }
  // The promotion list every widget polls comes from memory (rebuilt only
  // after a change): it is answered on the event loop, straight from the
  // shared cached text, sparing two thread hand-offs and a copy per request,
  // which is most of its cost. The page adds only a cache-busting `_t`; a
  // query naming one promotion, or written with escapes, takes the general
  // path, and so does one whose device id is too long to be one.
  bool answers_inline(const WireRequest& r) const {
    if (r.method() != http::verb::get) return false;
    const std::string_view target = r.target();
    const std::string_view path = target.substr(0, target.find('?'));
    if (path != promotion_list_target) return false;
    if (path.size() == target.size()) return true;
    const std::string_view query = target.substr(path.size() + 1);
    if (query.find_first_of("%+") != std::string_view::npos) return false;
    for (std::size_t at = 0; at <= query.size();) {
      const std::size_t end = std::min(query.find('&', at), query.size());
      const std::string_view pair = query.substr(at, end - at);
      const auto name = pair.substr(0, pair.find('='));
      if (name == "id" || (name == "device_id" && pair.size() > name.size() + 1 + 100)) return false;
      at = end + 1;
    }
    return true;
  }
  Answer answer_list(const WireRequest& in, const Peer& peer);
  // Runs on a worker thread: the whole request in, the answer out. `caller`:
  // the session already resolved from the header, when it was.
  using Caller = std::optional<std::optional<store::SessionIdentity>>;
  Answer answer(WireRequest&& in, const Peer& peer, Clock::time_point started, Caller caller);
  // An answer decided by the connection itself (malformed or oversized requests).
  Answer refusal(const http::request_header<>& h, const Peer& peer, int status, const std::string& message,
                 const std::string& cause = {});

  void route(httplib::Request& req, httplib::Response& res, std::optional<std::filesystem::path>& file,
             std::shared_ptr<RequestBody> body, const Caller& caller);
  void dispatch(const httplib::Request& req, httplib::Response& res, const std::string& script,
                const FormParts& form, const Caller& caller);
  void cors(const std::string& origin, httplib::Response& res, bool private_network_asked = false) const;
  Answer finish(const httplib::Request& req, httplib::Response& res, const std::optional<std::filesystem::path>& file,
                unsigned version, bool keep_alive);
  void accept();

  Config& config;
  FileStore files;
  GuessThrottle throttle;
  Services services;
  RouteTable routes;
  std::string promotion_list_target = config.api_path() + "/promociones.php";

  // Before the event loop: connections still queued in it when it goes hold
  // TLS streams made from this context.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  asio::thread_pool workers;
  std::atomic<bool> stopping{false};
};

namespace {

// One accepted connection, plain or TLS. It reads one request at a time,
// hands it whole to a worker, writes the answer and waits for the next.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(HttpServer::Impl& server, Stream stream, Peer peer)
      : server_(server), stream_(std::move(stream)), peer_(std::move(peer)) {}

  void start() {
    lowest().expires_after(kFirstHeaderTime);
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read_header();
    } else {
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->close();
        self->read_header();
      });
    }
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The limit is set once the header tells which script the body is for.
    parser_->body_limit(boost::none);
    if (!first_) lowest().expires_after(kKeepAliveTime);
    first_ = false;
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "La cabecera de la solicitud es demasiado grande.");
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated)
      return close();
    if (ec) return refuse(400, status_text(400));
    started_ = Clock::now();
    const auto& head = parser_->get();
    if (auto why = framing_refusal(head)) return refuse(why->first, why->second);
    plan_ = server_.plan_body(head);
    caller_.reset();
    // Whether this body may be larger than a form depends on who sends it:
    // the session is looked up (on a worker: it is a store query) before a
    // byte of the body is read.
    const auto declared = parser_->content_length();
    const bool may_be_large = parser_->chunked() || (declared && *declared > plan_.form_limit);
    if (plan_.upload_limit > plan_.form_limit && plan_.uploader != Access::Public && may_be_large) {
      const auto token = bearer_token(head[http::field::authorization]);
      if (!token) return admit(std::nullopt);
      asio::post(server_.workers, [self = this->shared_from_this(), token = *token] {
        std::optional<store::SessionIdentity> who;
        std::string failure;
        try {
          who = self->server_.services.store.resolve_session(token);
        } catch (const std::exception& e) {
          failure = std::string("cannot look up the session of an upload: ") + e.what();
        }
        asio::post(self->stream_.get_executor(), [self, who = std::move(who), failure = std::move(failure)] {
          if (!failure.empty()) return self->refuse(500, "Error interno del servidor. Inténtalo de nuevo.", failure);
          self->admit(who);
        });
      });
      return;
    }
    admit(std::nullopt);
  }

  // Sets the body's limit (and where it goes) for this caller, or refuses
  // before reading it: a body past what the caller may send is never taken in.
  void admit(std::optional<store::SessionIdentity> who) {
    const auto& head = parser_->get();
    const bool sent = !head[http::field::authorization].empty();
    std::uint64_t limit = plan_.upload_limit;
    if (plan_.uploader != Access::Public && plan_.upload_limit > plan_.form_limit) {
      const auto refusal = access_refusal(who, sent, plan_.uploader);
      if (refusal) {
        limit = plan_.form_limit;
        // Answered as the script itself would answer this caller.
        if (const auto length = parser_->content_length(); length && *length > limit)
          return refuse(refusal->status(), refusal->what());
      } else {
        caller_.emplace(std::move(who));
      }
    }
    if (const auto length = parser_->content_length(); length && *length > limit)
      return refuse(413, status_text(413));
    parser_->body_limit(limit);
    const auto length = parser_->content_length();
    if (plan_.multipart && (!length || *length > kInMemoryUpload)) parser_->get().body().spool_dir = server_.spool_dir();
    if (iequals(head[http::field::expect], "100-continue")) {
      auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
      lowest().expires_after(kProgressTime);
      http::async_write(stream_, *go_on,
                        [self = this->shared_from_this(), go_on](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return on_request();
    // Each read must bring something within the deadline; a body may take
    // as long as it needs while it keeps arriving.
    lowest().expires_after(kProgressTime);
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec == http::error::body_limit) return self->refuse(413, status_text(413));
                            if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension)
                              return self->refuse(400, status_text(400));
                            if (ec.category() == boost::system::generic_category())
                              return self->refuse(500, "Error interno del servidor. Inténtalo de nuevo.",
                                                  "cannot write an upload to a temporary file: " + ec.message());
                            if (ec) return self->close();
                            self->read_body();
                          });
  }

  void on_request() {
    lowest().expires_never();
    auto request = std::make_shared<WireRequest>(parser_->release());
    parser_.reset();
    if (server_.answers_inline(*request)) {
      // A store that fails to rebuild the list is answered (500, logged) by
      // the general path on a worker.
      try {
        return write(server_.answer_list(*request, peer_));
      } catch (const std::exception&) {
      }
    }
    asio::post(server_.workers, [self = this->shared_from_this(), request, caller = std::move(caller_)] {
      auto answer = std::make_shared<Answer>(
          self->server_.answer(std::move(*request), self->peer_, self->started_, std::move(caller)));
      asio::post(self->stream_.get_executor(), [self, answer] { self->write(std::move(*answer)); });
    });
  }

  void refuse(int status, const std::string& message, const std::string& cause = {}) {
    linger_ = true;
    http::request_header<> head;
    if (parser_) head = parser_->get().base();
    if (started_ == Clock::time_point{}) started_ = Clock::now();
    write(server_.refusal(head, peer_, status, message, cause));
  }

  void write(Answer answer) {
    answer_.emplace(std::move(answer));
    write_some();
  }

  void write_some() {
    beast::error_code ec;
    auto buffers = answer_->message.prepare(ec);
    if (ec) return finished(false);
    lowest().expires_after(kProgressTime);
    stream_.async_write_some(buffers, [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
      self->answer_->message.consume(n);
      if (ec) return self->finished(false);
      if (self->answer_->message.is_done()) return self->finished(true);
      self->write_some();
    });
  }

  void finished(bool written) {
    auto& line = answer_->log;
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    line["ms"] = std::round(elapsed * 100) / 100;
    if (!written) line["incomplete"] = true;
    const bool failed = line.value("status", 0) >= 500;
    log_event(failed ? "error" : "info", std::move(line));
    const bool again = written && answer_->keep_alive && !linger_ && !server_.stopping;
    answer_.reset();
    started_ = {};
    if (linger_ && written) return linger();
    if (!again) return close();
    read_header();
  }

  void linger() {
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    lowest().expires_after(kLingerTime);
    drain();
  }

  void drain() {
    lowest().async_read_some(asio::buffer(drain_buffer_),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec) return self->close();
                               self->drain();
                             });
  }

  void close() {
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().close();
  }

  HttpServer::Impl& server_;
  Stream stream_;
  Peer peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<SpoolBody>> parser_;
  HttpServer::Impl::BodyPlan plan_;
  HttpServer::Impl::Caller caller_;
  std::optional<Answer> answer_;
  Clock::time_point started_{};
  bool first_ = true;
  bool linger_ = false;
  std::array<char, 16 * 1024> drain_buffer_{};
};

}  // namespace

HttpServer::Impl::BodyPlan HttpServer::Impl::plan_body(const http::request_header<>& h) const {
  BodyPlan plan;
  plan.form_limit = plan.upload_limit = config.max_form_bytes;
  plan.multipart = is_multipart(h[http::field::content_type]);
  if (!plan.multipart) return plan;
  const auto target = std::string_view(h.target());
  // The path is still encoded here; script names never need escapes.
  const auto script = script_of(std::string(target.substr(0, target.find('?'))), config.api_path() + "/");
  if (!script) return plan;
  const auto it = routes.find(*script);
  if (it == routes.end()) return plan;
  const auto method = it->second.by_method.find(std::string(h.method_string()));
  if (method == it->second.by_method.end()) return plan;
  plan.upload_limit = std::max(it->second.max_body, config.max_form_bytes) + kEnvelopeAllowance;
  plan.uploader = std::max(method->second.access, it->second.uploader);
  return plan;
}

void HttpServer::Impl::cors(const std::string& origin, httplib::Response& res, bool private_network_asked) const {
  const auto& allowed = config.cors_origins;
  bool origin_allowed = false;
  if (std::find(allowed.begin(), allowed.end(), "*") != allowed.end()) {
    res.set_header("Access-Control-Allow-Origin", "*");
    origin_allowed = true;
  } else if (!origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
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

void HttpServer::Impl::dispatch(const httplib::Request& req, httplib::Response& res, const std::string& script,
                                const FormParts& form, const Caller& caller) {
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
    Input in = Input::parse(req, &form);
    Context ctx(req, res, in, services);
    if (caller) ctx.preset_identity(*caller);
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

void HttpServer::Impl::route(httplib::Request& req, httplib::Response& res, std::optional<std::filesystem::path>& file,
                             std::shared_ptr<RequestBody> body, const Caller& caller) {
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  const std::string site = config.site_root;
  const std::string api = config.api_path();
  const std::string& path = req.path;
  if (auto script = script_of(path, api + "/")) {
    FormParts form;
    read_form_body(req, std::move(body), form);
    return dispatch(req, res, *script, form, caller);
  }
  if (req.method != "GET" && req.method != "HEAD") return send_refusal(res, 404, status_text(404));

  // The update endpoint: always the newest published release; 204 (nothing
  // to install) until there is one.
  if (path == api + "/uploads/updater.json") {
    res.set_header("Cache-Control", "no-cache");
    auto newest = services.store.newest_release();
    if (!newest) {
      res.status = 204;
      return;
    }
    return send_json(res, 200, update_manifest_json(*newest, config.api_base_url()));
  }
  auto serve_file = [&](FileArea area, const std::string& name) {
    if (auto p = files.locate(area, name)) {
      file = *p;
      res.status = 200;
      // Stored names are never reused, so a copy may be kept for good.
      res.set_header("Cache-Control", "public, max-age=31536000, immutable");
      res.set_header("Content-Type", mime_of(name));
      return;
    }
    send_refusal(res, 404, "Archivo no encontrado.");
  };
  if (auto name = segment_after(path, site + "/uploads/promociones/")) return serve_file(FileArea::Promotions, *name);
  const std::pair<const char*, FileArea> api_areas[] = {
      {"/uploads/broadcast/", FileArea::Broadcast},
      {"/uploads/soporte/", FileArea::Tickets},
      {"/uploads/releases/", FileArea::Releases}};
  for (const auto& [dir, area] : api_areas)
    if (auto name = segment_after(path, api + dir)) return serve_file(area, *name);

  if (path == site + "/manual/" || path == site + "/manual/index.html") {
    res.set_header("Cache-Control", "no-cache");
    res.set_content(manual_page_html(), "text/html; charset=utf-8");
    return;
  }
  if (path == site + "/manual") return res.set_redirect(site + "/manual/", 301);
  send_refusal(res, 404, status_text(404));
}

Answer HttpServer::Impl::answer(WireRequest&& in, const Peer& peer, Clock::time_point started, Caller caller) {
  auto& rl = current_request_log();
  rl = RequestLog{started, std::nullopt, {}};
  httplib::Request req;
  req.method = std::string(in.method_string());
  req.target = std::string(in.target());
  req.version = in.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : in) req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  req.remote_addr = peer.address;
  req.remote_port = peer.port;
  httplib::Response res;
  std::optional<std::filesystem::path> file;
  try {
    auto& wire = in.body();
    auto body = wire.file ? std::make_shared<RequestBody>(std::move(wire.file), wire.size)
                          : std::make_shared<RequestBody>(std::move(wire.text));
    read_target(req);
    route(req, res, file, std::move(body), caller);
  } catch (const ApiError& e) {
    send_refusal(res, e.status(), e.what());
  } catch (const std::exception& e) {
    rl.error = e.what();
    send_refusal(res, 500, "Error interno del servidor. Inténtalo de nuevo.");
  }
  return finish(req, res, file, in.version(), in.keep_alive());
}

Answer HttpServer::Impl::answer_list(const WireRequest& in, const Peer& peer) {
  const bool keep_alive = in.keep_alive() && !stopping;
  // A widget names its device id to get the list for its targets; ids are
  // plain text (a query written with escapes took the general path).
  const std::string_view target = in.target();
  std::string_view device;
  if (const auto q = target.find('?'); q != std::string_view::npos) {
    const std::string_view query = target.substr(q + 1);
    for (std::size_t at = 0; at <= query.size();) {
      const std::size_t end = std::min(query.find('&', at), query.size());
      const std::string_view pair = query.substr(at, end - at);
      if (pair.substr(0, pair.find('=')) == "device_id" && pair.find('=') != std::string_view::npos)
        device = pair.substr(pair.find('=') + 1);
      at = end + 1;
    }
  }
  const auto list =
      !device.empty() ? services.targeted_lists.encoded_for(services.store, services.promotions_cache, device)
                      : services.promotions_cache.encoded(services.store);
  const Coding coding = choose_coding(in[http::field::accept_encoding]);
  // A client that already holds this list gets no body: the widget's
  // periodic refresh then moves a few header lines when nothing changed.
  const bool unchanged = none_match_hits(in[http::field::if_none_match], *list);
  http::response<SharedTextBody> out{unchanged ? http::status::not_modified : http::status::ok, in.version()};
  // The same header lines the general path writes for this script.
  httplib::Response head;
  cors(std::string(in[http::field::origin]), head);
  for (const auto& [name, value] : head.headers) out.insert(name, value);
  if (auto vary = out.find(http::field::vary); vary != out.end())
    out.set(http::field::vary, std::string(vary->value()) + ", Accept-Encoding");
  else
    out.set(http::field::vary, "Accept-Encoding");
  out.set(http::field::etag, list->etag(coding));
  out.set(http::field::cache_control, "no-store");
  out.set("X-Content-Type-Options", "nosniff");
  if (keep_alive) out.set(http::field::keep_alive, kKeepAliveAnnounced);
  out.keep_alive(keep_alive);
  std::size_t bytes = 0;
  if (!unchanged) {
    out.set(http::field::content_type, "application/json; charset=utf-8");
    if (coding != Coding::Identity) out.set(http::field::content_encoding, coding_token(coding));
    out.body() = std::shared_ptr<const std::string>(list, &list->text(coding));
    bytes = out.body()->size();
    out.prepare_payload();
  }
  Json line = {{"method", "GET"},
               {"path", std::string(promotion_list_target)},
               {"status", unchanged ? 304 : 200},
               {"bytes", bytes},
               {"remote", peer.address}};
  return Answer{http::message_generator(std::move(out)), keep_alive, std::move(line)};
}

Answer HttpServer::Impl::refusal(const http::request_header<>& h, const Peer& peer, int status,
                                 const std::string& message, const std::string& cause) {
  auto& rl = current_request_log();
  rl = RequestLog{Clock::now(), std::nullopt, cause};
  httplib::Request req;
  req.method = std::string(h.method_string());
  const auto target = std::string_view(h.target());
  req.path = std::string(target.substr(0, target.find('?')));
  req.headers.emplace("Origin", std::string(h[http::field::origin]));
  req.remote_addr = peer.address;
  req.remote_port = peer.port;
  httplib::Response res;
  send_refusal(res, status, message);
  return finish(req, res, std::nullopt, h.version() == 10 ? 10 : 11, false);
}

Answer HttpServer::Impl::finish(const httplib::Request& req, httplib::Response& res,
                                                  const std::optional<std::filesystem::path>& file,
                                                  unsigned version, bool keep_alive) {
  cors(req.get_header_value("Origin"), res,
       req.method == "OPTIONS" && req.get_header_value("Access-Control-Request-Private-Network") == "true");
  res.set_header("X-Content-Type-Options", "nosniff");
  if (res.status == -1) res.status = 200;
  if (res.status >= 400 && res.body.empty() && !res.content_provider_)
    send_refusal(res, res.status, status_text(res.status));

  keep_alive = keep_alive && !stopping;
  if (keep_alive) res.set_header("Keep-Alive", kKeepAliveAnnounced);
  const bool head_only = req.method == "HEAD";
  auto fill_fields = [&](http::fields& out) {
    for (const auto& [name, value] : res.headers) out.insert(name, value);
  };
  Answer answer{http::message_generator(http::response<http::empty_body>()), keep_alive, Json::object()};
  std::uint64_t bytes = 0;

  // Files are streamed from disk: release packages are large and a fleet may
  // fetch one at the same moment. Generated answers are whole; a Range header
  // is ignored for both, so nobody gets a cut-off list with a 200.
  std::optional<http::file_body::value_type> body;
  if (file) {
    body.emplace();
    beast::error_code ec;
    body->open(file->c_str(), beast::file_mode::scan, ec);
    if (ec) {
      body.reset();
      res.headers.erase("Cache-Control");
      res.headers.erase("Content-Type");
      send_refusal(res, 404, "Archivo no encontrado.");
    }
  }
  if (body && !head_only) {
    http::response<http::file_body> out{http::status::ok, version};
    fill_fields(out.base());
    out.body() = std::move(*body);
    out.prepare_payload();
    out.keep_alive(keep_alive);
    bytes = out.body().size();
    answer.message = http::message_generator(std::move(out));
  } else {
    http::response<http::string_body> out{static_cast<http::status>(res.status), version};
    fill_fields(out.base());
    if (body) {
      bytes = body->size();
    } else if (res.content_provider_) {
      std::string& text = out.body();
      httplib::DataSink sink;
      sink.write = [&text](const char* data, std::size_t n) {
        text.append(data, n);
        return true;
      };
      sink.is_writable = [] { return true; };
      sink.done = [] {};
      text.reserve(res.content_length_);
      while (text.size() < res.content_length_)
        if (!res.content_provider_(text.size(), res.content_length_ - text.size(), sink)) break;
      bytes = text.size();
    } else {
      out.body() = std::move(res.body);
      bytes = out.body().size();
    }
    out.keep_alive(keep_alive);
    if (head_only) {
      out.body().clear();
      if (res.status != 204 && res.status != 304) out.content_length(bytes);
    } else {
      out.prepare_payload();
    }
    answer.message = http::message_generator(std::move(out));
  }

  auto& rl = current_request_log();
  auto& line = answer.log;
  line["method"] = req.method;
  line["path"] = req.path;  // the query string is left out: it may carry search text
  line["status"] = res.status;
  line["bytes"] = bytes;
  line["remote"] = req.remote_addr;
  if (rl.user_id) line["user"] = *rl.user_id;
  if (!rl.error.empty()) line["error"] = rl.error;
  return answer;
}

void HttpServer::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors: the waiting connections stay queued until some close.
      accept_retry.expires_after(std::chrono::milliseconds(50));
      accept_retry.async_wait([this](beast::error_code) { accept(); });
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    Peer peer;
    if (const auto ep = socket.remote_endpoint(ec); !ec) {
      peer.address = ep.address().to_string();
      peer.port = ep.port();
    }
    if (tls) {
      std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
          *this, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls), std::move(peer))
          ->start();
    } else {
      std::make_shared<Connection<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), std::move(peer))
          ->start();
    }
    accept();
  });
}

HttpServer::HttpServer(Config& config, store::Store& store) : impl_(std::make_unique<Impl>(config, store)) {}

HttpServer::~HttpServer() {
  impl_->workers.join();
}

int HttpServer::bind() {
  auto& c = impl_->config;
  auto& acceptor = impl_->acceptor;
  beast::error_code ec;
  tcp::resolver resolver(impl_->io);
  const auto found = resolver.resolve(c.listen_address, std::to_string(c.port), tcp::resolver::passive, ec);
  if (!ec && !found.empty()) {
    const tcp::endpoint endpoint = *found.begin();
    acceptor.open(endpoint.protocol(), ec);
    // SO_REUSEADDR only: SO_REUSEPORT would let a second server bind the
    // same port and silently share it.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    // A fleet starting at once, or a page firing a few requests together,
    // must not overflow the queue of connections not yet accepted.
    if (!ec) acceptor.listen(1024, ec);
  }
  if (ec || found.empty() || !acceptor.is_open())
    throw std::runtime_error("no se pudo escuchar en " + c.listen_address + ":" + std::to_string(c.port));
  const int port = acceptor.local_endpoint().port();
  settle_public_base_url(c, port);
  return port;
}

void HttpServer::serve() {
  impl_->accept();
  // The cached list is answered on the event loops themselves, so under load
  // they are the bottleneck: one per core unless the setting says otherwise.
  const unsigned loops = impl_->config.event_loops > 0 ? static_cast<unsigned>(impl_->config.event_loops)
                                                       : std::max(std::thread::hardware_concurrency(), 1u);
  std::vector<std::thread> extra;
  for (unsigned i = 1; i < loops; ++i) extra.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : extra) t.join();
  // Requests already with a worker finish (their writes to the store are whole).
  impl_->workers.join();
  // Answers written while the loops were stopping may still have their
  // completion (which logs them) queued: run what is ready, taking no new
  // connection, so the last requests before a stop are in the log.
  beast::error_code ec;
  impl_->acceptor.close(ec);
  impl_->io.restart();
  impl_->io.poll();
}

void HttpServer::stop() {
  impl_->stopping = true;
  impl_->io.stop();
}

}  // namespace orbia::api
