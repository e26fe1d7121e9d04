/*
 * Serves HTTP requests on one TCP connection, one after the other. read() parses a request and
 * on_read() passes it to the core, which answers through respond(), at once or after holding it; a
 * finished answer starts the next read, lingers or shuts the connection. Pending operations hold a
 * shared pointer to the object, so it lives at least until they complete.
 */
#include "socketio/internal/http_connection.h"

#include "common/http_deadlines.h"
#include "socketio/internal/core.h"

namespace orbia::sio::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;

HttpConnection::HttpConnection(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket socket)
    : core_(std::move(core)), stream_(std::move(socket)) {
  beast::error_code ec;
  const auto ep = stream_.socket().remote_endpoint(ec);
  // If the peer has already gone, the address stays empty.
  if (!ec) remote_address_ = ep.address().to_string();
  core_->track(this);
}

HttpConnection::~HttpConnection() { core_->untrack(this); }

void HttpConnection::start() { read(); }

void HttpConnection::read() {
  if (released_) return;
  if (core_->shutting_down()) {
    shutdown();
    return;
  }
  // A parser handles a single message, so each request gets a new one; buffer_ stays, as it may
  // already hold bytes of the next request.
  parser_.emplace();
  parser_->body_limit(core_->options().max_payload);
  parser_->header_limit(net::kHeaderLimit);
  reading_ = true;
  stream_.expires_after(core_->options().http_idle_timeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->reading_ = false;
                     self->on_read(ec);
                   });
}

void HttpConnection::on_read(beast::error_code ec) {
  // The head has been parsed but the body was refused. The rest of that body would be read as a
  // new request, so the connection is not reused. parser_ is kept because head refers into it.
  if (ec == http::error::body_limit) {
    const auto& head = parser_->get();
    version_ = head.version();
    keep_alive_ = false;
    linger_after_answer_ = true;
    origin_ = std::string(head[http::field::origin]);
    core_->handle_too_large(shared_from_this(), head);
    return;
  }
  if (ec) {
    shutdown();
    return;
  }
  Request req = parser_->release();
  parser_.reset();
  version_ = req.version();
  keep_alive_ = req.keep_alive();
  origin_ = std::string(req[http::field::origin]);
  // The idle limit covers reading only; respond() sets a fresh one for the write.
  stream_.expires_never();
  core_->handle_request(shared_from_this(), std::move(req));
}

void HttpConnection::respond(Response res, std::function<void(bool)> done) {
  // The socket now belongs to someone else; done still runs, so the caller learns that the answer
  // was not sent.
  if (released_) {
    if (done) done(false);
    return;
  }
  res.version(version_);
  res.keep_alive(keep_alive_ && !core_->shutting_down());
  res.prepare_payload();
  // The write refers to the response until it completes, so the handler shares ownership of it.
  auto sp = std::make_shared<Response>(std::move(res));
  stream_.expires_after(net::kProgressTime);
  http::async_write(
      stream_, *sp,
      [self = shared_from_this(), sp, done = std::move(done)](beast::error_code ec, std::size_t) {
        if (done) done(!ec);
        if (!ec && self->linger_after_answer_) {
          self->linger();
          return;
        }
        if (ec || !sp->keep_alive()) {
          self->shutdown();
          return;
        }
        self->read();
      });
}

void HttpConnection::hold() { stream_.expires_never(); }

boost::asio::ip::tcp::socket HttpConnection::release_socket() {
  released_ = true;
  stream_.expires_never();
  return stream_.release_socket();
}

// Closing makes pending operations complete with an error, and their handlers may call this again;
// errors from the repeated call are ignored.
void HttpConnection::shutdown() {
  if (released_) return;
  beast::error_code ec;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  stream_.close();
}

void HttpConnection::linger() {
  if (released_) return;
  // Enough for the refused body and a little more; a client that keeps
  // sending past that is cut off.
  buffer_.clear();
  net::linger_then_close(shared_from_this(), stream_, 2 * core_->options().max_payload + 64 * 1024);
}

void HttpConnection::shutdown_if_idle() {
  // reading_ is false while a poll is held or an answer is being written, so those connections are
  // left to finish.
  if (reading_) shutdown();
}

}  // namespace orbia::sio::detail
