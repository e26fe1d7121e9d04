#pragma once
// One accepted TCP connection while it speaks HTTP: long-polling requests,
// CORS preflights, error answers, and the hand-off of WebSocket upgrades.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace orbia::sio::detail {

class ServerCore;

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  HttpConnection(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket socket);
  ~HttpConnection();

  void start();
  // Sends `res` (keep-alive as the request allowed), then reads the next
  // request. done(ok) reports whether the answer reached the socket.
  void respond(Response res, std::function<void(bool)> done = {});
  // A long-poll is being held: no idle timeout meanwhile.
  void hold();
  // Hands the socket over (WebSocket upgrade); this object is then inert.
  boost::asio::ip::tcp::socket release_socket();
  void shutdown();
  // Closes the connection when it is only waiting for a next request.
  void shutdown_if_idle();

  const std::string& remote_address() const { return remote_address_; }
  const std::string& origin() const { return origin_; }
  unsigned version() const { return version_; }

 private:
  void read();
  void on_read(boost::system::error_code ec);
  // After refusing a request whose body is still arriving: stop sending and
  // read what the client still sends, for a bounded time and size, so that
  // it reads the refusal instead of a reset connection.
  void linger();

  std::shared_ptr<ServerCore> core_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string remote_address_;
  std::string origin_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool released_ = false;
  bool reading_ = false;
  bool linger_after_answer_ = false;
};

}  // namespace orbia::sio::detail
