#pragma once
// A Socket.IO v5 / Engine.IO v4 server on Boost.Asio. Everything runs on the
// io_context given to the Server; the application's handlers are called on
// that context and must not block it. Single-threaded by design: run the
// io_context on one thread.
//
//   boost::asio::io_context io;
//   orbia::sio::Server server(io, options);
//   auto& chat = server.of("/");
//   chat.on("message", [](Socket& s, json& args, const AckFn& ack) {
//     s.emit("message-back", args);
//     if (ack) ack(args);
//   });
//   server.listen("127.0.0.1", 0);
//   io.run();
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "socketio/engine_packet.h"
#include "socketio/options.h"
#include "socketio/packet.h"

namespace orbia::sio {

namespace detail {
class ServerCore;
class Client;
}  // namespace detail

class Namespace;
class Socket;

// Answers a client's acknowledgement request; takes the argument array.
// Calling it more than once sends nothing more.
using AckFn = std::function<void(json args)>;
// args: the event's arguments without its name (a JSON array, binary values
// as json::binary). ack is empty when the client asked for none.
using EventHandler = std::function<void(Socket&, json& args, const AckFn& ack)>;

// A packet encoded once and shared by every connection it is queued on.
struct Prepared {
  std::vector<Frame> frames;
};
Prepared prepare_event(std::string_view nsp, std::string_view event, json args);

class Socket : public std::enable_shared_from_this<Socket> {
 public:
  Socket(std::string id, Namespace& nsp, detail::Client* client, json auth, std::string remote_address);

  const std::string& id() const { return id_; }
  Namespace& nsp() const { return *nsp_; }
  // The connect packet's payload; an empty object when it carried none.
  const json& auth() const;
  const std::string& remote_address() const { return remote_address_; }
  bool connected() const { return client_ != nullptr; }

  // args is the argument array (binary values allowed).
  void emit(std::string_view event, json args = json::array());
  void emit_with_ack(std::string_view event, json args, std::function<void(json)> on_ack);
  void send(const Prepared& prepared);
  // Leaves the namespace from the server side (the client is told).
  void disconnect();

 private:
  friend class detail::Client;
  friend class Namespace;
  void send_packet(Packet p);
  void on_ack(std::uint64_t id, json args);

  std::string id_;
  Namespace* nsp_;
  detail::Client* client_;
  json auth_;  // null for an empty payload (most clients send none): no heap
  std::string remote_address_;
  std::uint64_t next_ack_id_ = 0;
  std::size_t member_index_ = 0;  // position in its namespace's member list
  // Created by the first emit_with_ack(): most sockets never wait for one.
  std::unique_ptr<std::unordered_map<std::uint64_t, std::function<void(json)>>> pending_acks_;
};

class Namespace {
 public:
  Namespace(detail::ServerCore& core, std::string name);
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  const std::string& name() const { return name_; }

  void on_connection(std::function<void(Socket&)> fn) { on_connection_ = std::move(fn); }
  void on_disconnect(std::function<void(Socket&, std::string_view reason)> fn) {
    on_disconnect_ = std::move(fn);
  }
  void on(std::string event, EventHandler handler) { handlers_[std::move(event)] = std::move(handler); }

  // To every socket of the namespace, except `except` when given.
  void emit(std::string_view event, json args, const Socket* except = nullptr);
  void send(const Prepared& prepared, const Socket* except = nullptr);

  std::size_t size() const { return members_.size(); }
  // A snapshot: the callback may disconnect sockets.
  void for_each(const std::function<void(Socket&)>& fn) const;

 private:
  friend class detail::Client;
  void add(const std::shared_ptr<Socket>& s);
  void remove(Socket& s, std::string_view reason);
  void dispatch(Socket& s, Packet& p);

  detail::ServerCore& core_;
  std::string name_;
  // The connected sockets, contiguous for broadcasts; each knows its index.
  // Their clients own them.
  std::vector<Socket*> members_;
  std::unordered_map<std::string, EventHandler> handlers_;
  std::function<void(Socket&)> on_connection_;
  std::function<void(Socket&, std::string_view)> on_disconnect_;
};

class Server {
 public:
  Server(boost::asio::io_context& io, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Declares a namespace (idempotent). Clients may only join declared ones.
  Namespace& of(std::string_view name);

  // Binds and starts accepting; returns the bound port (useful with port 0).
  // Throws boost::system::system_error when the address cannot be bound.
  unsigned short listen(const std::string& address, unsigned short port);

  // Stops accepting and closes every connection cleanly (WebSocket close
  // "going away", long-polling close packet). on_closed runs on the
  // io_context once every connection is gone (or after a short grace).
  void close(std::function<void()> on_closed = {});

  std::size_t connection_count() const;
  const ServerOptions& options() const;

 private:
  std::shared_ptr<detail::ServerCore> core_;
};

// Raises the soft limit on open files to the hard limit; returns the new
// soft limit. Thousands of connections need it on default distributions.
std::uint64_t raise_open_file_limit();

}  // namespace orbia::sio
