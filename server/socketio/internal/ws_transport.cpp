#include "socketio/internal/ws_transport.h"

#include <unistd.h>

#include <cerrno>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "socketio/internal/core.h"
#include "socketio/internal/engine_session.h"

namespace orbia::sio::detail {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {
// Long enough for the peer to take the previous message in a read of its
// own, short enough to go unnoticed: it follows only the namespace answer.
constexpr auto kAlonePause = std::chrono::milliseconds(10);

// What an idle connection's pending read targets: std::string's inline
// capacity, so waiting costs no heap.
const std::size_t kInlineBytes = std::string().capacity();
// The same connection as a socket of the io_context's executor type.
WsTransport::Socket adopt(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket) {
  WsTransport::Socket adopted(io);
  beast::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return adopted;  // the peer is gone already: the handshake fails
  const auto fd = socket.release(ec);
  if (ec) return adopted;
  adopted.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return adopted;
}
}  // namespace

WsTransport::WsTransport(std::shared_ptr<ServerCore> core, boost::asio::ip::tcp::socket socket)
    : core_(std::move(core)), ws_(adopt(core_->io(), socket)) {
  ws_.read_message_max(core_->options().max_payload);
  ws_.auto_fragment(false);
  // Only used for fragmenting or masking, neither of which a server writing
  // whole messages does; the default 4 KiB per connection is dead weight.
  ws_.write_buffer_bytes(8);
  websocket::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::seconds(5);    // also bounds the closing handshake
  t.idle_timeout = websocket::stream_base::none();  // Engine.IO has its own heartbeat
  t.keep_alive_pings = false;
  ws_.set_option(t);
  core_->track_ws(this);
}

WsTransport::~WsTransport() { core_->untrack_ws(this); }

void WsTransport::accept(Request req, std::function<void(bool)> done) {
  ws_.async_accept(req, [self = shared_from_this(), done = std::move(done)](beast::error_code ec) {
    if (ec) {
      self->finished_ = true;
      done(false);
      return;
    }
    done(true);
    if (!self->finished_) self->read();
  });
}

void WsTransport::read() {
  // A whole-message read would keep a frame-sized buffer prepared for as long
  // as the connection idles; reading piecewise into message_ keeps only its
  // inline storage meanwhile (Beast holds what the socket gave beyond it).
  const std::size_t had = in_message_ ? message_.size() : 0;
  message_.resize(had + std::min<std::size_t>(64 * 1024, std::max<std::size_t>(had, kInlineBytes)));
  const auto target = boost::asio::buffer(message_.data() + had, message_.size() - had);
  ws_.async_read_some(target, [self = shared_from_this(), had](beast::error_code ec, std::size_t n) {
    if (ec) {
      self->closed(ec == websocket::error::closed ? "transport close" : "transport error");
      return;
    }
    self->message_.resize(had + n);
    self->in_message_ = true;
    if (self->ws_.is_message_done()) {
      self->in_message_ = false;
      self->on_message(self->ws_.got_text());
    }
    if (!self->finished_) self->read();
  });
}

void WsTransport::on_message(bool text) {
  std::string data = std::move(message_);
  message_ = std::string();
  if (auto s = session_) {
    if (text)
      s->on_ws_text(*this, data);
    else
      s->on_ws_binary(*this, std::move(data));
  }
}

void WsTransport::send_direct(Frame f) {
  if (finished_ || closing_) return;
  direct_.push_back(std::move(f));
  kick();
}

void WsTransport::kick() {
  if (writing_ || finished_ || close_sent_) return;
  Frame f;
  if (!direct_.empty()) {
    f = std::move(direct_.front());
    direct_.erase(direct_.begin());
  } else if (active_ && session_ && !closing_ && session_->pop_frame(f)) {
  } else {
    if (closing_) {
      close_sent_ = true;
      ws_.async_close(close_code_, [self = shared_from_this()](beast::error_code ec) {
        // The pending read completes once the peer answers; a failed close
        // (peer gone, timeout) ends the connection here.
        if (ec) self->abort();
      });
    }
    return;
  }
  write(std::move(f));
}

void WsTransport::write(Frame f) {
  writing_ = true;
  current_ = std::move(f);
  ws_.binary(current_.binary);
  ws_.async_write(boost::asio::buffer(*current_.bytes),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    const bool alone = self->current_.alone;
                    self->current_ = Frame{};
                    if (ec) {
                      self->writing_ = false;
                      self->closed("transport error");
                      return;
                    }
                    if (!alone) {
                      self->writing_ = false;
                      self->kick();
                      return;
                    }
                    // Still "writing" meanwhile, so that what is sent now queues.
                    if (!self->pause_)
                      self->pause_ = std::make_unique<boost::asio::steady_timer>(self->ws_.get_executor());
                    self->pause_->expires_after(kAlonePause);
                    self->pause_->async_wait([self](beast::error_code) {
                      self->pause_.reset();
                      self->writing_ = false;
                      if (!self->finished_) self->kick();
                    });
                  });
}

int WsTransport::begin_raw() {
  writing_ = true;
  return ws_.next_layer().native_handle();
}

void WsTransport::finish_raw(std::shared_ptr<const std::string> framed, std::size_t sent, int error) {
  if (error != 0 && error != EAGAIN && error != EWOULDBLOCK) {
    writing_ = false;
    closed("transport error");
    return;
  }
  if (sent >= framed->size()) {
    writing_ = false;
    kick();
    return;
  }
  // The peer's window is full: the rest of the message, as bytes on the
  // socket (the framing is done), ahead of anything queued meanwhile.
  const auto rest = boost::asio::buffer(framed->data() + sent, framed->size() - sent);
  boost::asio::async_write(ws_.next_layer(), rest,
                           [self = shared_from_this(), framed](beast::error_code ec, std::size_t) {
                             self->writing_ = false;
                             if (ec) {
                               self->closed("transport error");
                               return;
                             }
                             if (!self->finished_) self->kick();
                           });
}

void WsTransport::close_after(std::vector<Frame> remaining, websocket::close_code code) {
  if (finished_ || closing_) return;
  for (auto& f : remaining) direct_.push_back(std::move(f));
  closing_ = true;
  close_code_ = code;
  kick();
}

void WsTransport::abort() {
  beast::error_code ec;
  auto& sock = ws_.next_layer();
  if (sock.is_open()) {
    sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }
  closed("aborted");
}

void WsTransport::closed(std::string_view reason) {
  if (finished_) return;
  finished_ = true;
  direct_.clear();
  active_ = false;
  auto s = std::move(session_);
  session_.reset();
  beast::error_code ec;
  if (ws_.next_layer().is_open()) ws_.next_layer().close(ec);
  if (s) s->on_ws_closed(*this, reason);
}

}  // namespace orbia::sio::detail
