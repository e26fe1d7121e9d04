#include "socketio/internal/core.h"

#include <iostream>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <nlohmann/json.hpp>

#include "socketio/internal/client.h"
#include "socketio/internal/engine_session.h"
#include "socketio/internal/ws_transport.h"
#include "socketio/random_id.h"
#include "socketio/server.h"

namespace orbia::sio::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Engine.IO's error codes for refused requests.
enum ErrorCode {
  kUnknownTransport = 0,
  kUnknownSid = 1,
  kBadHandshakeMethod = 2,
  kBadRequest = 3,
  kUnsupportedProtocol = 5,
};

const char* message_for(int code) {
  switch (code) {
    case kUnknownTransport: return "Transport unknown";
    case kUnknownSid: return "Session ID unknown";
    case kBadHandshakeMethod: return "Bad handshake method";
    case kUnsupportedProtocol: return "Unsupported protocol version";
    default: return "Bad request";
  }
}

struct Query {
  std::string eio;
  std::string transport;
  std::string sid;
};

}  // namespace

ServerCore::ServerCore(boost::asio::io_context& io, ServerOptions options)
    : io_(io),
      options_(std::move(options)),
      acceptor_(io),
      accept_retry_(io),
      stall_sweep_(io),
      ping_deadlines_(io, options_.ping_interval, &EngineSession::on_ping_due),
      pong_deadlines_(io, options_.ping_timeout, &EngineSession::on_pong_overdue),
      close_deadlines_(io, std::min(options_.ping_interval, std::chrono::milliseconds(5000)),
                       &EngineSession::on_close_overdue) {
  if (options_.path.empty() || options_.path.front() != '/') options_.path.insert(0, "/");
  if (options_.path.back() != '/') options_.path.push_back('/');
  if (!options_.log) {
    options_.log = [](std::string_view line) { std::clog << "socketio: " << line << '\n'; };
  }
}

ServerCore::~ServerCore() = default;

void ServerCore::log(std::string_view line) const { options_.log(line); }

Namespace& ServerCore::declare(std::string_view name) {
  std::string n(name.empty() ? "/" : name);
  if (n.front() != '/') n.insert(0, "/");
  auto it = namespaces_.find(n);
  if (it == namespaces_.end()) {
    it = namespaces_.emplace(n, std::make_unique<Namespace>(*this, n)).first;
  }
  return *it->second;
}

Namespace* ServerCore::find_namespace(std::string_view name) {
  auto it = namespaces_.find(name);
  return it == namespaces_.end() ? nullptr : it->second.get();
}

unsigned short ServerCore::listen(const std::string& address, unsigned short port) {
  const tcp::endpoint ep{boost::asio::ip::make_address(address), port};
  acceptor_.open(ep.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen(tcp::acceptor::max_listen_connections);
  accept();
  sweep_stalled();
  return acceptor_.local_endpoint().port();
}

void ServerCore::accept() {
  acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (!self->acceptor_.is_open() || self->shutting_down_) return;
    if (ec) {
      if (ec == boost::asio::error::operation_aborted) return;
      // Out of descriptors or buffers: back off instead of spinning; the
      // listen backlog keeps the waiting clients meanwhile.
      self->log("accept failed: " + ec.message());
      self->accept_retry_.expires_after(std::chrono::milliseconds(100));
      self->accept_retry_.async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec) self->accept();
      });
      return;
    }
    beast::error_code opt_ec;
    socket.set_option(tcp::no_delay(true), opt_ec);
    std::make_shared<HttpConnection>(self, std::move(socket))->start();
    self->accept();
  });
}

// Queues only grow when something is sent; a client that stalled after the
// last burst would otherwise keep its frames until the next heartbeat.
void ServerCore::sweep_stalled() {
  stall_sweep_.expires_after(std::max(std::chrono::milliseconds(100), options_.stall_timeout / 4));
  stall_sweep_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->shutting_down_) return;
    std::vector<std::shared_ptr<EngineSession>> stalled;
    for (auto& [sid, s] : self->sessions_) {
      if (s->queue_bytes() > self->options_.stall_queue_bytes) stalled.push_back(s);
    }
    for (auto& s : stalled) s->check_stalled();
    self->sweep_stalled();
  });
}

void ServerCore::add_cors(HttpConnection::Response& res, const std::string& origin) const {
  const std::string& allowed = options_.cors_origin;
  if (allowed.empty()) return;
  if (allowed == "*") {
    res.set(http::field::access_control_allow_origin, "*");
    return;
  }
  std::size_t start = 0;
  while (start <= allowed.size()) {
    std::size_t end = allowed.find(',', start);
    if (end == std::string::npos) end = allowed.size();
    std::string_view item(allowed.data() + start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!origin.empty() && item == origin) {
      res.set(http::field::access_control_allow_origin, origin);
      break;
    }
    start = end + 1;
  }
  res.set(http::field::vary, "Origin");
}

HttpConnection::Response ServerCore::error_response(unsigned version, int code, std::string_view message,
                                                    const std::string& origin, http::status status) const {
  HttpConnection::Response res{status, version};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  add_cors(res, origin);
  nlohmann::json body = {{"code", code}, {"message", message}};
  res.body() = body.dump();
  return res;
}

void ServerCore::handle_too_large(const std::shared_ptr<HttpConnection>& conn,
                                  const HttpConnection::Request& head) {
  // The session a too-large POST belongs to is closed: its client would
  // otherwise believe the packets were delivered.
  auto parsed = boost::urls::parse_origin_form(head.target());
  if (parsed) {
    for (auto param : parsed->params()) {
      if (param.key == "sid") {
        auto it = sessions_.find(std::string(param.value));
        if (it != sessions_.end()) {
          log("engine " + it->second->sid() + " from " + conn->remote_address() + ": payload too large");
          auto s = it->second;
          s->destroy("payload too large");
        }
        break;
      }
    }
  }
  conn->respond(error_response(conn->version(), kBadRequest, "Payload too large", conn->origin(),
                               http::status::payload_too_large));
}

void ServerCore::handle_request(const std::shared_ptr<HttpConnection>& conn, HttpConnection::Request req) {
  const auto version = req.version();
  const std::string& origin = conn->origin();
  auto refuse = [&](int code, http::status status = http::status::bad_request) {
    conn->respond(error_response(version, code, message_for(code), origin, status));
  };

  auto parsed = boost::urls::parse_origin_form(req.target());
  if (!parsed) {
    refuse(kBadRequest);
    return;
  }
  std::string path = parsed->path();
  if (path.back() != '/') path.push_back('/');
  if (path != options_.path) {
    HttpConnection::Response res{http::status::not_found, version};
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"message":"Not found"})";
    conn->respond(std::move(res));
    return;
  }
  if (shutting_down_) {
    refuse(kBadRequest, http::status::service_unavailable);
    return;
  }

  if (req.method() == http::verb::options) {
    if (options_.cors_origin.empty()) {
      refuse(kBadHandshakeMethod);
      return;
    }
    HttpConnection::Response res{http::status::no_content, version};
    add_cors(res, origin);
    res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    const auto requested = req[http::field::access_control_request_headers];
    res.set(http::field::access_control_allow_headers,
            requested.empty() ? std::string("Content-Type") : std::string(requested));
    res.set(http::field::access_control_max_age, "86400");
    conn->respond(std::move(res));
    return;
  }

  Query q;
  for (auto param : parsed->params()) {
    if (param.key == "EIO")
      q.eio = param.value;
    else if (param.key == "transport")
      q.transport = param.value;
    else if (param.key == "sid")
      q.sid = param.value;
  }
  if (q.eio != "4") {
    refuse(kUnsupportedProtocol);
    return;
  }
  const bool polling = q.transport == "polling" && options_.allow_polling;
  const bool ws = q.transport == "websocket" && options_.allow_websocket;
  if (!polling && !ws) {
    refuse(kUnknownTransport);
    return;
  }

  if (websocket::is_upgrade(req)) {
    if (!ws) {
      refuse(kBadRequest);
      return;
    }
    handle_upgrade(conn, std::move(req), q.sid);
    return;
  }
  if (ws) {
    // A WebSocket transport over a plain request.
    refuse(kBadRequest);
    return;
  }

  if (!q.sid.empty()) {
    auto it = sessions_.find(q.sid);
    if (it == sessions_.end()) {
      refuse(kUnknownSid);
      return;
    }
    auto session = it->second;
    if (session->mode() != EngineSession::Mode::Polling) {
      refuse(kBadRequest);  // the session has moved to WebSocket
      return;
    }
    if (req.method() == http::verb::get) {
      session->on_poll(conn);
    } else if (req.method() == http::verb::post) {
      const bool binary = req[http::field::content_type] == "application/octet-stream";
      session->on_post(conn, req.body(), binary);
    } else {
      refuse(kBadRequest);
    }
    return;
  }
  if (req.method() != http::verb::get) {
    refuse(kBadHandshakeMethod);
    return;
  }
  auto session = open_session(false, conn->remote_address());
  session->start();
  session->on_poll(conn);
}

void ServerCore::handle_upgrade(const std::shared_ptr<HttpConnection>& conn, HttpConnection::Request req,
                                const std::string& sid) {
  if (!sid.empty()) {
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) {
      conn->respond(error_response(req.version(), kUnknownSid, message_for(kUnknownSid), conn->origin()));
      return;
    }
    // A session that has upgraded already (or is upgrading, or closing)
    // still gets the WebSocket handshake; the socket is then closed, as
    // reference servers do, so clients see a close rather than an HTTP error.
  }
  const std::string remote = conn->remote_address();
  auto ws = std::make_shared<WsTransport>(shared_from_this(), conn->release_socket());
  std::weak_ptr<WsTransport> weak_ws = ws;
  ws->accept(std::move(req), [self = shared_from_this(), weak_ws, sid, remote](bool ok) {
    auto ws = weak_ws.lock();
    if (!ok || !ws) return;
    if (self->shutting_down_) {
      ws->close_after({}, websocket::close_code::going_away);
      return;
    }
    if (sid.empty()) {
      auto session = self->open_session(true, remote);
      session->attach_websocket(ws);
      session->start();
      return;
    }
    auto it = self->sessions_.find(sid);
    if (it == self->sessions_.end() || !it->second->begin_upgrade(ws)) {
      ws->close_after({}, websocket::close_code::policy_error);
    }
  });
}

std::shared_ptr<EngineSession> ServerCore::open_session(bool websocket, const std::string& remote) {
  std::string sid;
  do {
    sid = options_.sid_prefix + random_id();
  } while (sessions_.count(sid));
  auto s = std::make_shared<EngineSession>(
      shared_from_this(), sid, websocket ? EngineSession::Mode::WebSocket : EngineSession::Mode::Polling,
      remote);
  s->set_listener(std::make_unique<Client>(*this, *s));
  sessions_.emplace(s->sid(), s);
  return s;
}

void ServerCore::remove_session(const std::string& sid) {
  sessions_.erase(sid);
  maybe_closed();
}

void ServerCore::close(std::function<void()> on_closed) {
  if (shutting_down_) return;
  shutting_down_ = true;
  on_closed_ = std::move(on_closed);
  beast::error_code ec;
  acceptor_.close(ec);
  accept_retry_.cancel();
  stall_sweep_.cancel();
  std::vector<std::shared_ptr<EngineSession>> sessions;
  sessions.reserve(sessions_.size());
  for (auto& [sid, s] : sessions_) sessions.push_back(s);
  for (auto& s : sessions) s->close("server shutting down");
  std::vector<HttpConnection*> idle(http_.begin(), http_.end());
  for (auto* c : idle) c->shutdown_if_idle();
  close_grace_ = std::make_unique<boost::asio::steady_timer>(io_);
  close_grace_->expires_after(std::chrono::seconds(2));
  close_grace_->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    self->abort_all();
    if (self->closed_fired_) return;
    self->closed_fired_ = true;
    self->stop_deadlines();
    if (auto fn = std::move(self->on_closed_)) fn();
  });
  maybe_closed();
}

void ServerCore::maybe_closed() {
  if (!shutting_down_ || closed_fired_) return;
  if (!sessions_.empty() || !ws_.empty() || !http_.empty()) return;
  closed_fired_ = true;
  stop_deadlines();
  if (close_grace_) close_grace_->cancel();
  if (auto fn = std::move(on_closed_)) boost::asio::post(io_, std::move(fn));
}

void ServerCore::stop_deadlines() {
  ping_deadlines_.stop();
  pong_deadlines_.stop();
  close_deadlines_.stop();
}

void ServerCore::abort_all() {
  shutting_down_ = true;
  beast::error_code ec;
  acceptor_.close(ec);
  accept_retry_.cancel();
  stall_sweep_.cancel();
  std::vector<std::shared_ptr<EngineSession>> sessions;
  for (auto& [sid, s] : sessions_) sessions.push_back(s);
  for (auto& s : sessions) s->destroy("server shutting down");
  std::vector<WsTransport*> ws(ws_.begin(), ws_.end());
  for (auto* w : ws) w->abort();
  std::vector<HttpConnection*> conns(http_.begin(), http_.end());
  for (auto* c : conns) c->shutdown();
}

}  // namespace orbia::sio::detail
