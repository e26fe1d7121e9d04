#pragma once
// A WebSocket carrying one Engine.IO session. Beast does the framing; this
// class keeps exactly one write in flight and pulls the next frame from its
// session when the previous one is done.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "socketio/engine_packet.h"

namespace orbia::sio::detail {

class ServerCore;
class EngineSession;

class WsTransport : public std::enable_shared_from_this<WsTransport> {
 public:
  // Bound to the io_context's own executor type rather than the polymorphic
  // any_io_executor: 48 bytes less in the socket and in every operation
  // pending on it, for each of thousands of idle connections.
  using Socket =
      boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  // Takes over `socket`, which must have no operation pending.
  WsTransport(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket socket);
  ~WsTransport();

  // Completes the WebSocket handshake for `req`, then calls done(true) and
  // starts reading, or done(false) when the handshake failed.
  void accept(Request req, std::function<void(bool)> done);

  // While probing an upgrade the transport belongs to the session but does
  // not yet carry its queue; activate() switches it to the session queue.
  void bind(std::shared_ptr<EngineSession> session) { session_ = std::move(session); }
  void activate() {
    active_ = true;
    kick();
  }
  void unbind() {
    session_.reset();
    active_ = false;
  }

  // A frame written ahead of the session queue (the probe answer).
  void send_direct(Frame f);
  // Starts writing if idle and something is waiting.
  void kick();
  // True when a frame handed to write_now() goes out at once.
  bool idle() const { return active_ && !writing_ && !finished_ && !closing_ && direct_.empty(); }
  // Writes `f` now; only when idle(). Saves queueing the common case of a
  // broadcast reaching a connection with nothing else pending.
  void write_now(const Frame& f) { write(f); }
  // A broadcast's own write (fan_out.h), only when idle(): begin_raw() marks
  // a write in flight and gives the socket; finish_raw(), back on the
  // connection's thread, takes what ::send() did with `framed` (the whole
  // WebSocket message): `sent` bytes, `error` its errno or 0. What did not
  // fit goes out asynchronously before anything else.
  int begin_raw();
  void finish_raw(std::shared_ptr<const std::string> framed, std::size_t sent, int error);
  // Writes `remaining` then closes with `code`.
  void close_after(std::vector<Frame> remaining, boost::beast::websocket::close_code code);
  // Closes the TCP connection at once (slow or misbehaving peers).
  void abort();

 private:
  void read();
  void on_message(bool text);
  void write(Frame f);
  void closed(std::string_view reason);

  std::shared_ptr<ServerCore> core_;
  // No permessage-deflate: the protocol's messages are short, and its
  // state would be carried by every connection.
  boost::beast::websocket::stream<Socket, false> ws_;
  // Idle connections wait on message_'s inline (small-string) storage; a
  // longer message grows it as it arrives.
  std::string message_;
  std::shared_ptr<EngineSession> session_;
  bool in_message_ = false;
  bool active_ = false;
  bool writing_ = false;
  bool closing_ = false;  // close requested
  bool close_sent_ = false;
  bool finished_ = false;
  boost::beast::websocket::close_code close_code_ = boost::beast::websocket::close_code::normal;
  std::vector<Frame> direct_;
  Frame current_;
  // After a frame sent alone; that happens once per connection, so the
  // timer exists only meanwhile.
  std::unique_ptr<boost::asio::steady_timer> pause_;
};

}  // namespace orbia::sio::detail
