/*
 * Runs one client session over long polling or a WebSocket. Outgoing frames enter through send(),
 * which writes straight to an idle socket or queues within bounds; the socket then pulls from the
 * queue, while a held GET is answered with all of it. POST bodies and socket messages end up in
 * on_packet(), which feeds the listener and the heartbeat. Closing moves state_ from Open towards
 * Closed, and release() drops what is left and unregisters the session. A listener must be set
 * before start() for on_open() to reach it.
 */
#include "socketio/internal/engine_session.h"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "socketio/internal/core.h"
#include "socketio/internal/http_connection.h"
#include "socketio/internal/ws_transport.h"

namespace orbia::sio::detail {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

EngineSession::EngineSession(std::shared_ptr<ServerCore> core, std::string sid, Mode mode,
                             std::string remote_address)
    : core_(std::move(core)), sid_(std::move(sid)), remote_address_(std::move(remote_address)), mode_(mode) {}

EngineSession::~EngineSession() = default;

void EngineSession::start() {
  const auto& o = core_->options();
  nlohmann::json upgrades = nlohmann::json::array();
  if (mode_ == Mode::Polling && o.allow_websocket) upgrades.push_back("websocket");
  const nlohmann::json open = {
      {"sid", sid_},
      {"upgrades", upgrades},
      {"pingInterval", o.ping_interval.count()},
      {"pingTimeout", o.ping_timeout.count()},
      {"maxPayload", o.max_payload},
  };
  // Sent before on_open(), so that whatever the listener sends from there follows the open packet.
  send(control_frame(EngineType::Open, open.dump()));
  if (listener_) listener_->on_open();
  schedule_ping();
}

// Both limits are inclusive: with a bound of 100 frames, 90 queued plus 10 passes and plus 11 is
// refused. The stall test applies below the hard bounds, and only when something was already
// waiting.
bool EngineSession::admit(std::size_t frames, std::size_t bytes) {
  const auto& o = core_->options();
  const std::size_t queued_bytes = queue_.bytes() + bytes;
  const char* why = nullptr;
  if (queue_.size() + frames > o.max_queued_frames || queued_bytes > o.max_queued_bytes) {
    why = "send queue over its bound (client not reading)";
  } else if (queued_bytes > o.stall_queue_bytes && !queue_.empty() &&
             std::chrono::steady_clock::now() - last_progress_ > o.stall_timeout) {
    why = "send queue stalled (client not reading)";
  }
  if (!why) return true;
  // Leaving Open at once makes further send() calls return early, although the teardown itself
  // runs in a later turn.
  state_ = State::Closing;
  destroy_later(why);
  return false;
}

void EngineSession::check_stalled() {
  // Adding nothing makes admit() judge the queue as it stands.
  if (state_ == State::Open && !queue_.empty()) admit(0, 0);
}

void EngineSession::send(Frame frame) { send(std::vector<Frame>{std::move(frame)}); }

void EngineSession::send(const std::vector<Frame>& frames) {
  if (state_ != State::Open || frames.empty()) return;
  const Frame* first = frames.data();
  const Frame* last = first + frames.size();
  // The shortcut needs an empty queue, or this frame would overtake older ones. Of three frames
  // given to an idle socket, the first is written here and two go through admit() together; if
  // those are refused, the first has still gone out.
  if (mode_ == Mode::WebSocket && ws_ && queue_.empty() && ws_->idle()) {
    ws_->write_now(*first++);
    if (first == last) return;
  }
  std::size_t bytes = 0;
  for (const Frame* f = first; f != last; ++f) bytes += f->size();
  if (!admit(static_cast<std::size_t>(last - first), bytes)) return;
  enqueue(first, last);
}

// The pointer is borrowed: the session keeps ownership, so use it before anything can close the
// session.
WsTransport* EngineSession::idle_websocket() const {
  if (state_ != State::Open || mode_ != Mode::WebSocket || !ws_ || !queue_.empty() || !ws_->idle())
    return nullptr;
  return ws_.get();
}

void EngineSession::enqueue(const Frame* first, const Frame* last) {
  // A stall is measured from the moment something started waiting.
  if (queue_.empty()) last_progress_ = std::chrono::steady_clock::now();
  for (; first != last; ++first) queue_.push(*first);
  on_frames_queued();
}

// A WebSocket is only nudged, since it fetches frames itself through pop_frame(). Without a held
// poll, polling frames stay queued until on_poll().
void EngineSession::on_frames_queued() {
  if (mode_ == Mode::WebSocket) {
    if (ws_) ws_->kick();
    return;
  }
  if (poll_ && !flush_scheduled_) {
    // Deferred so that the packets of one turn (a connect answer and the
    // first event, say) leave in one response.
    flush_scheduled_ = true;
    boost::asio::post(core_->io(), [self = shared_from_this()] {
      self->flush_scheduled_ = false;
      // Checked again because an upgrade may have finished since the post; the frames then belong
      // to the WebSocket.
      if (self->mode_ == Mode::Polling) self->flush_poll();
    });
  }
}

void EngineSession::flush_poll() {
  // With nothing queued the poll stays held instead of being spent on an empty answer.
  if (!poll_ || queue_.empty()) return;
  last_progress_ = std::chrono::steady_clock::now();
  respond_poll(queue_.take_all());
}

void EngineSession::respond_poll(std::vector<Frame> frames) {
  // Vacates the slot before answering, so that the client's next GET is not taken for an
  // overlapping one.
  auto conn = std::move(poll_);
  poll_.reset();
  if (!conn) return;
  HttpConnection::Response res{http::status::ok, conn->version()};
  res.set(http::field::content_type, "text/plain; charset=UTF-8");
  res.set(http::field::cache_control, "no-store");
  core_->add_cors(res, conn->origin());
  res.body() = encode_polling_payload(frames);
  std::weak_ptr<EngineSession> weak = weak_from_this();
  conn->respond(std::move(res), [weak](bool ok) {
    if (ok) return;
    // Packets in a lost poll answer are gone; carrying on would leave the
    // client with a hole in the stream.
    if (auto self = weak.lock()) self->destroy("poll connection closed prematurely");
  });
}

// A new generation voids the deadline before it: if a ping was set as 5 and its pong deadline as
// 6, the pong sets the next ping as 7 and entry 6 is ignored when it comes due.
void EngineSession::schedule_ping() {
  pong_pending_ = false;
  core_->ping_deadlines().add(shared_from_this(), ++heartbeat_gen_);
}

void EngineSession::on_ping_due(std::uint64_t generation) {
  if (generation != heartbeat_gen_ || state_ != State::Open) return;
  send(control_frame(EngineType::Ping));
  await_pong();
}

void EngineSession::await_pong() {
  pong_pending_ = true;
  core_->pong_deadlines().add(shared_from_this(), ++heartbeat_gen_);
}

void EngineSession::on_pong_overdue(std::uint64_t generation) {
  if (generation != heartbeat_gen_ || state_ != State::Open) return;
  destroy("ping timeout");
}

void EngineSession::on_close_overdue(std::uint64_t generation) {
  // Uses release(), not destroy(), because close() has already told the listener. A poll that
  // arrived in time went through release() too, which changed the generation.
  if (generation == heartbeat_gen_) release();
}

void EngineSession::on_packet(EnginePacket& p) {
  switch (p.type) {
    case EngineType::Pong:
      // A pong nobody asked for must not push the next ping back.
      if (pong_pending_) schedule_ping();
      break;
    case EngineType::Ping:
      // In this protocol revision only the server pings.
      destroy("invalid heartbeat direction");
      break;
    case EngineType::Message:
      if (!listener_) break;
      // Binary data is moved out of the packet; text is passed as a view that is valid only during
      // the call.
      if (p.binary)
        listener_->on_binary(std::move(p.data));
      else
        listener_->on_text(p.data);
      break;
    case EngineType::Close: {
      auto self = shared_from_this();
      if (state_ == State::Closed) break;
      // Set before the listener is told, so that anything it sends from on_close() is dropped.
      state_ = State::Closed;
      notify_close("transport close");
      if (poll_) respond_poll({control_frame(EngineType::Noop)});
      if (ws_) {
        ws_->unbind();
        ws_->close_after({}, websocket::close_code::normal);
        ws_.reset();
      }
      release();
      break;
    }
    // The upgrade packet matters only on a probing socket, where on_ws_text() handles it before
    // any decoding.
    case EngineType::Open:
    case EngineType::Upgrade:
    case EngineType::Noop: break;
  }
}

void EngineSession::on_poll(std::shared_ptr<HttpConnection> conn) {
  // Keeps the session alive to the end of the call, as destroy() and release() remove it from the
  // core.
  auto self = shared_from_this();
  if (poll_) {
    conn->respond(core_->error_response(conn->version(), 3, "Bad request", conn->origin()));
    destroy("overlap from client");
    return;
  }
  conn->hold();
  poll_ = std::move(conn);
  last_progress_ = std::chrono::steady_clock::now();
  // close() left its packet in the queue for this poll; once that is handed over, the session can
  // go.
  if (state_ == State::Closing) {
    flush_poll();
    release();
    return;
  }
  if (!queue_.empty()) {
    flush_poll();
  } else if (upgrading_ && probed_) {
    // The client is pausing polling to switch over; let it go.
    respond_poll({control_frame(EngineType::Noop)});
  }
}

void EngineSession::on_post(std::shared_ptr<HttpConnection> conn, std::string_view body,
                            bool binary_content) {
  auto self = shared_from_this();
  // A late POST is still answered "ok", but its body is not looked at.
  if (state_ != State::Open) {
    HttpConnection::Response res{http::status::ok, conn->version()};
    res.set(http::field::content_type, "text/html");
    core_->add_cors(res, conn->origin());
    res.body() = "ok";
    conn->respond(std::move(res));
    return;
  }
  auto packets = binary_content ? std::nullopt : decode_polling_payload(body);
  if (!packets) {
    conn->respond(core_->error_response(conn->version(), 3, "Bad request", conn->origin()));
    core_->log("engine " + sid_ + " from " + remote_address_ + ": malformed polling payload");
    destroy("parse error");
    return;
  }
  HttpConnection::Response res{http::status::ok, conn->version()};
  res.set(http::field::content_type, "text/html");
  res.set(http::field::cache_control, "no-store");
  core_->add_cors(res, conn->origin());
  res.body() = "ok";
  // Answered before the packets are handled, so that a packet that ends the session does not cost
  // the client this reply.
  conn->respond(std::move(res));
  for (auto& p : *packets) {
    // An earlier packet of the same body may have closed the session; the rest is then skipped.
    if (state_ != State::Open) break;
    on_packet(p);
  }
}

void EngineSession::attach_websocket(std::shared_ptr<WsTransport> ws) {
  ws_ = std::move(ws);
  ws_->bind(shared_from_this());
  ws_->activate();
}

// Allows one probe at a time and leaves the session on polling until finish_upgrade(). On false
// nothing has been changed and the transport is not bound.
bool EngineSession::begin_upgrade(std::shared_ptr<WsTransport> ws) {
  if (state_ != State::Open || mode_ != Mode::Polling || upgrading_) return false;
  upgrading_ = ws;
  probed_ = false;
  ws->bind(shared_from_this());
  upgrade_timer_ = std::make_unique<boost::asio::steady_timer>(core_->io());
  upgrade_timer_->expires_after(core_->options().upgrade_timeout);
  std::weak_ptr<WsTransport> weak_ws = ws;
  upgrade_timer_->async_wait([self = shared_from_this(), weak_ws](boost::system::error_code ec) {
    if (ec) return;
    // Resetting the timer cannot recall a completion that is already queued, so the handler checks
    // that the probe is still its own and not a later one.
    if (self->upgrading_ && self->upgrading_ == weak_ws.lock()) self->abandon_upgrade();
  });
  return true;
}

void EngineSession::on_ws_text(WsTransport& ws, std::string_view text) {
  auto self = shared_from_this();
  if (&ws != ws_.get()) {
    // Neither the active socket nor the one being probed: a leftover whose messages no longer
    // count.
    if (&ws != upgrading_.get()) return;
    if (text == "2probe") {
      // Bypasses the session queue, which still belongs to polling during the probe.
      ws.send_direct(control_frame(EngineType::Pong, "probe"));
      probed_ = true;
      // The client has to get its pending GET back before it can switch, so a noop is sent when
      // there is nothing better to carry.
      if (poll_)
        respond_poll(queue_.empty() ? std::vector<Frame>{control_frame(EngineType::Noop)}
                                    : queue_.take_all());
    } else if (text == "5") {
      finish_upgrade();
    } else {
      abandon_upgrade();
    }
    return;
  }
  auto p = decode_engine_text(text);
  if (!p) {
    core_->log("engine " + sid_ + " from " + remote_address_ + ": malformed packet");
    destroy("parse error");
    return;
  }
  on_packet(*p);
}

void EngineSession::on_ws_binary(WsTransport& ws, std::string bytes) {
  auto self = shared_from_this();
  if (&ws != ws_.get()) {
    if (&ws == upgrading_.get()) abandon_upgrade();
    return;
  }
  // Binary messages have no type digit in front; the whole content is message data.
  EnginePacket p{EngineType::Message, std::move(bytes), true};
  on_packet(p);
}

void EngineSession::on_ws_closed(WsTransport& ws, std::string_view reason) {
  auto self = shared_from_this();
  // Losing a probe socket costs only the upgrade; the session carries on with polling.
  if (&ws == upgrading_.get()) {
    upgrading_.reset();
    upgrade_timer_.reset();
    probed_ = false;
    return;
  }
  if (&ws == ws_.get()) {
    // Cleared first so that destroy() does not abort a socket that has already closed.
    ws_.reset();
    destroy(reason);
  }
}

void EngineSession::finish_upgrade() {
  upgrade_timer_.reset();
  auto ws = std::move(upgrading_);
  upgrading_.reset();
  probed_ = false;
  // Just a noop: frames still queued are left for the WebSocket, which keeps them in order.
  if (poll_) respond_poll({control_frame(EngineType::Noop)});
  mode_ = Mode::WebSocket;
  ws_ = std::move(ws);
  ws_->activate();
}

// Also called when no upgrade is running, and then has nothing to close.
void EngineSession::abandon_upgrade() {
  upgrade_timer_.reset();
  probed_ = false;
  if (auto ws = std::move(upgrading_)) {
    upgrading_.reset();
    ws->unbind();
    ws->close_after({}, websocket::close_code::protocol_error);
  }
}

void EngineSession::close(std::string_view reason) {
  if (state_ != State::Open) return;
  auto self = shared_from_this();
  state_ = State::Closing;
  notify_close(reason);
  // Voids the pending ping or pong deadline, so that it cannot cut the orderly close short.
  ++heartbeat_gen_;
  abandon_upgrade();
  if (mode_ == Mode::WebSocket) {
    if (ws_) {
      ws_->unbind();
      // The transport takes over the queued frames and writes them before its close frame, so the
      // session need not wait for it.
      ws_->close_after(queue_.take_all(), core_->shutting_down() ? websocket::close_code::going_away
                                                                 : websocket::close_code::normal);
      ws_.reset();
    }
    release();
    return;
  }
  // Pushed directly because send() refuses frames once the state is not Open.
  queue_.push(control_frame(EngineType::Close));
  if (poll_) {
    flush_poll();
    release();
    return;
  }
  // Wait for the client's next poll to carry the close packet, but not forever.
  core_->close_deadlines().add(self, ++heartbeat_gen_);
}

// Frames still queued are discarded. Marking the session Closed first makes a nested call, from
// the listener or a failed poll answer, return at once.
void EngineSession::destroy(std::string_view reason) {
  if (state_ == State::Closed) return;
  auto self = shared_from_this();
  state_ = State::Closed;
  notify_close(reason);
  abandon_upgrade();
  if (ws_) {
    ws_->unbind();
    ws_->abort();
    ws_.reset();
  }
  if (poll_) respond_poll({control_frame(EngineType::Close)});
  release();
}

void EngineSession::destroy_later(std::string reason) {
  boost::asio::post(core_->io(), [self = shared_from_this(), reason = std::move(reason)] {
    // Another path may have finished the session between the post and this turn.
    if (self->state_ == State::Closed) return;
    self->core_->log("engine " + self->sid_ + " from " + self->remote_address_ + ": " + reason);
    self->destroy(reason);
  });
}

void EngineSession::notify_close(std::string_view reason) {
  // Several closing paths can run for one session, such as close() followed by an overdue close;
  // the listener hears the first reason only.
  if (closed_notified_) return;
  closed_notified_ = true;
  if (listener_) listener_->on_close(reason);
}

// Last step of each closing path. A poll still held here was given no answer, so its connection is
// simply shut. The local reference matters because remove_session() may drop the last other one.
void EngineSession::release() {
  auto self = shared_from_this();
  state_ = State::Closed;
  ++heartbeat_gen_;
  queue_.clear();
  upgrade_timer_.reset();
  if (poll_) {
    auto conn = std::move(poll_);
    poll_.reset();
    conn->shutdown();
  }
  core_->remove_session(sid_);
}

}  // namespace orbia::sio::detail
