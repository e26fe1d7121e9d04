#pragma once
// Shared state of one server: options, namespaces, the session registry, the
// listening socket, and the routing of HTTP requests to sessions.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "socketio/internal/deadlines.h"
#include "socketio/internal/http_connection.h"
#include "socketio/options.h"

namespace orbia::sio {
class Namespace;
}

namespace orbia::sio::detail {

class EngineSession;
class WsTransport;

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(boost::asio::io_context& io, ServerOptions options);
  // Defined out of line because namespaces_ holds unique_ptrs to Namespace, which is only
  // forward-declared here and must be complete where it is deleted.
  ~ServerCore();

  boost::asio::io_context& io() { return io_; }
  const ServerOptions& options() const { return options_; }
  void log(std::string_view line) const;

  Namespace& declare(std::string_view name);
  Namespace* find_namespace(std::string_view name);

  unsigned short listen(const std::string& address, unsigned short port);
  void close(std::function<void()> on_closed);
  void abort_all();

  // HTTP layer entry points.
  void handle_request(const std::shared_ptr<HttpConnection>& conn, HttpConnection::Request req);
  void handle_too_large(const std::shared_ptr<HttpConnection>& conn, const HttpConnection::Request& head);
  void track(HttpConnection* c) { http_.insert(c); }
  void untrack(HttpConnection* c) {
    http_.erase(c);
    maybe_closed();
  }
  void track_ws(WsTransport* w) { ws_.insert(w); }
  void untrack_ws(WsTransport* w) {
    ws_.erase(w);
    maybe_closed();
  }

  // Session registry.
  void remove_session(const std::string& sid);
  std::size_t session_count() const { return sessions_.size(); }

  // Adds CORS headers when configured.
  void add_cors(HttpConnection::Response& res, const std::string& origin) const;
  HttpConnection::Response error_response(
      unsigned version, int code, std::string_view message, const std::string& origin,
      boost::beast::http::status status = boost::beast::http::status::bad_request) const;

  bool shutting_down() const { return shutting_down_; }

  // Every session's heartbeat on three timers: the next ping (after
  // ping_interval), the pong it waits for (ping_timeout), and a closing
  // long-polling session's last poll.
  Deadlines& ping_deadlines() { return ping_deadlines_; }
  Deadlines& pong_deadlines() { return pong_deadlines_; }
  Deadlines& close_deadlines() { return close_deadlines_; }

 private:
  void accept();
  void sweep_stalled();
  void handle_upgrade(const std::shared_ptr<HttpConnection>& conn, HttpConnection::Request req,
                      const std::string& sid);
  std::shared_ptr<EngineSession> open_session(bool websocket, const std::string& remote);
  void maybe_closed();
  // Once every connection is gone: nothing of the server stays on io_.
  void stop_deadlines();

  boost::asio::io_context& io_;
  ServerOptions options_;
  std::map<std::string, std::unique_ptr<Namespace>, std::less<>> namespaces_;
  // Keyed by a view of the session's own sid (alive as long as its entry).
  std::unordered_map<std::string_view, std::shared_ptr<EngineSession>> sessions_;
  std::unordered_set<HttpConnection*> http_;
  std::unordered_set<WsTransport*> ws_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;
  boost::asio::steady_timer stall_sweep_;
  bool shutting_down_ = false;
  bool closed_fired_ = false;
  std::function<void()> on_closed_;
  std::unique_ptr<boost::asio::steady_timer> close_grace_;
  Deadlines ping_deadlines_;
  Deadlines pong_deadlines_;
  Deadlines close_deadlines_;
};

}  // namespace orbia::sio::detail
