#include "http_server.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "http_connection.h"
#include "http_server_impl.h"
#include "request_log.h"

namespace orbia::api {

RequestLog& current_request_log() {
  thread_local RequestLog log;
  return log;
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HttpServer::Impl::Impl(Config& c, store::Store& s)
    : config(c),
      files_owner(open_file_store(c, s)),
      files(*files_owner),
      throttle(make_throttle(c, s)),
      services{c, s, files, throttle, {}},
      router(c, services),
      workers(static_cast<std::size_t>(std::max(1, c.threads))) {
  // The cached list is answered on the event loops themselves, so under load
  // they are the bottleneck: one per core unless the setting says otherwise.
  const unsigned loops = c.event_loops > 0 ? static_cast<unsigned>(c.event_loops)
                                           : std::max(std::thread::hardware_concurrency(), 1u);
  for (unsigned i = 1; i < loops; ++i) more_loops.push_back(std::make_unique<asio::io_context>(1));
  services.promotions_cache.start(s);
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

bool HttpServer::Impl::answers_inline(const WireRequest& r) const {
  if (r.method() != http::verb::get) return false;
  const std::string_view target = r.target();
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != router.promotion_list_path()) return false;
  if (path.size() == target.size()) return true;
  const std::string_view query = target.substr(path.size() + 1);
  if (query.find_first_of("%+") != std::string_view::npos) return false;
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    const auto name = pair.substr(0, pair.find('='));
    // A device id too long to be one takes the general path and its refusal.
    if (name == "id" || (name == "device_id" && pair.size() > name.size() + 1 + 100)) return false;
    at = end + 1;
  }
  return true;
}

Answer HttpServer::Impl::answer(WireRequest&& in, const Peer& peer, Clock::time_point started,
                                Router::Caller caller) {
  auto& rl = current_request_log();
  rl = RequestLog{started, std::nullopt, {}};
  Request req = request_of(in.base(), peer);
  Response res;
  try {
    router.route(req, res, body_of(in.body()), caller);
  } catch (const ApiError& e) {
    send_refusal(res, e.status(), e.what());
  } catch (const std::exception& e) {
    rl.error = e.what();
    send_refusal(res, 500, "Error interno del servidor. Inténtalo de nuevo.");
  }
  return complete(req, res, in.version(), in.keep_alive() && !stopping);
}

Answer HttpServer::Impl::complete(const Request& req, Response& res, unsigned version, bool keep_alive) {
  router.finish(req, res);
  if (keep_alive) res.set_header("Keep-Alive", kKeepAliveAnnounced);
  auto written = write_answer(req, res, version, keep_alive);
  written.script = router.script_name(req.path);
  return written;
}

std::optional<HttpServer::Impl::ListReply> HttpServer::Impl::list_reply(const WireRequest& in,
                                                                        const Peer& peer,
                                                                        Clock::time_point started) {
  if (in.chunked() || SpoolBody::size(in.body()) != 0) return std::nullopt;
  const auto device = list_device_of(in.target());
  if (device.general) return std::nullopt;
  ListReply reply;
  try {
    reply.list = promotion_list_for(services, device.device);
  } catch (const std::exception&) {
    return std::nullopt;  // the general path answers (and logs) the failure
  }
  const auto& list = *reply.list;
  ListAnswerKey key;
  key.coding = list.offered(choose_coding(in[http::field::accept_encoding]));
  key.not_modified = none_match_hits(in[http::field::if_none_match], list);
  key.keep_alive = in.keep_alive() && !stopping;
  key.version = in.version();
  key.origin = in[http::field::origin];
  auto& prepared = PreparedListAnswers::here();
  if ((reply.prepared = prepared.find(reply.list, key))) return reply;

  // Made as the router makes any answer, from this list, so that the bytes
  // kept are the ones the general path would send.
  current_request_log() = RequestLog{started, std::nullopt, {}};
  const Request req = request_of(in.base(), peer);
  Response res;
  fill_promotion_list_answer(res, reply.list, key.coding, key.not_modified);
  auto written = complete(req, res, key.version, key.keep_alive);
  if (written.status != (key.not_modified ? 304 : 200)) return std::nullopt;
  auto made = std::make_shared<PreparedListAnswer>();
  made->status = written.status;
  made->coding = key.coding;
  made->keep_alive = key.keep_alive;
  made->head = written.message.head();
  made->script = written.script;
  if (made->status == 200) made->file = list_body_file(reply.list, key.coding);
  // The log line's members before "remote" (and nothing after it but the duration).
  Json members = Json::object();
  for (const auto& [name, value] : written.log.items()) {
    if (name == "remote") break;
    members[name] = value;
  }
  if (members.size() + 1 != written.log.size()) return std::nullopt;
  made->log_members = members.dump(-1, ' ', false, Json::error_handler_t::replace);
  made->log_members = made->log_members.substr(1, made->log_members.size() - 2);
  reply.prepared = made;
  prepared.add(reply.list, key, std::move(made));
  return reply;
}

Answer HttpServer::Impl::refusal(const http::request_header<>& h, const Peer& peer, int status,
                                 const std::string& message, const std::string& cause) {
  auto& rl = current_request_log();
  rl = RequestLog{Clock::now(), std::nullopt, cause};
  const Request req = request_of(h, peer);
  Response res;
  send_refusal(res, status, message);
  router.finish(req, res);
  auto written = write_answer(req, res, h.version() == 10 ? 10 : 11, false);
  written.script = router.script_name(req.path);
  return written;
}

void HttpServer::Impl::accept() {
  asio::io_context& loop = next_loop == 0 ? io : *more_loops[next_loop - 1];
  next_loop = (next_loop + 1) % (more_loops.size() + 1);
  acceptor.async_accept(loop.get_executor(), [this](beast::error_code ec, tcp::socket socket) {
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
    // Started on its own loop, where all its handlers run.
    const auto executor = socket.get_executor();
    if (tls) {
      asio::post(executor, [c = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
                                *this, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls),
                                std::move(peer))] { c->start(); });
    } else {
      asio::post(executor,
                 [c = std::make_shared<Connection<beast::tcp_stream>>(
                      *this, beast::tcp_stream(std::move(socket)), std::move(peer))] { c->start(); });
    }
    accept();
  });
}

HttpServer::HttpServer(Config& config, store::Store& store) : impl_(std::make_unique<Impl>(config, store)) {}

HttpServer::~HttpServer() { impl_->workers.join(); }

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
  std::vector<std::thread> extra;
  for (auto& loop : impl_->more_loops)
    extra.emplace_back([&loop] {
      // Kept running while it has no connection, until the server stops.
      auto busy = asio::make_work_guard(*loop);
      loop->run();
    });
  impl_->io.run();
  for (auto& loop : impl_->more_loops) loop->stop();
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
  for (auto& loop : impl_->more_loops) {
    loop->restart();
    loop->poll();
  }
}

void HttpServer::set_cluster_link(ClusterLink link) { impl_->services.cluster = std::move(link); }

void HttpServer::invalidate_caches() { impl_->services.promotions_cache.invalidate(); }

void HttpServer::stop() {
  impl_->stopping = true;
  impl_->io.stop();
  for (auto& loop : impl_->more_loops) loop->stop();
}

}  // namespace orbia::api
