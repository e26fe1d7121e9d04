#pragma once
// One Engine.IO session: its send queue, heartbeat, the transport it is on
// (long-polling or WebSocket) and the polling -> WebSocket upgrade.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>

#include "socketio/engine_packet.h"
#include "socketio/frame_queue.h"

namespace orbia::sio::detail {

class ServerCore;
class HttpConnection;
class WsTransport;

// What sits above Engine.IO (the Socket.IO client state).
class EngineListener {
 public:
  virtual ~EngineListener() = default;
  virtual void on_open() = 0;
  virtual void on_text(std::string_view text) = 0;
  virtual void on_binary(std::string bytes) = 0;
  // Called exactly once, when the session stops carrying messages.
  virtual void on_close(std::string_view reason) = 0;
};

class EngineSession : public std::enable_shared_from_this<EngineSession> {
 public:
  enum class Mode : std::uint8_t { Polling, WebSocket };
  enum class State : std::uint8_t { Open, Closing, Closed };

  EngineSession(std::shared_ptr<ServerCore> core, std::string sid, Mode mode, std::string remote_address);
  ~EngineSession();

  const std::string& sid() const { return sid_; }
  Mode mode() const { return mode_; }
  State state() const { return state_; }
  bool upgrading() const { return upgrading_ != nullptr; }
  const std::string& remote_address() const { return remote_address_; }
  std::size_t queue_bytes() const { return queue_.bytes(); }

  void set_listener(std::unique_ptr<EngineListener> l) { listener_ = std::move(l); }

  // Queues the open packet and starts the heartbeat.
  void start();

  // Queues frames as one unit. Over the queue bounds the session is dropped
  // (later, never from inside this call).
  void send(const std::vector<Frame>& frames);
  void send(Frame frame);
  // The WebSocket a frame sent now would go out on at once (open, nothing
  // queued, no write in flight), else null: a broadcast may write it there
  // itself (see fan_out.h).
  WsTransport* idle_websocket() const;

  // Orderly close: queued frames go out first, then the transport closes.
  void close(std::string_view reason);
  // Immediate teardown.
  void destroy(std::string_view reason);
  // destroy() from the io_context's next turn: safe inside loops over
  // sessions or sockets.
  void destroy_later(std::string reason);

  // --- long-polling (called by the HTTP layer) ---
  void on_poll(std::shared_ptr<HttpConnection> conn);
  void on_post(std::shared_ptr<HttpConnection> conn, std::string_view body, bool binary_content);

  // --- WebSocket ---
  void attach_websocket(std::shared_ptr<WsTransport> ws);  // handshake over WebSocket
  bool begin_upgrade(std::shared_ptr<WsTransport> ws);     // probe of an upgrade
  void on_ws_text(WsTransport& ws, std::string_view text);
  void on_ws_binary(WsTransport& ws, std::string bytes);
  void on_ws_closed(WsTransport& ws, std::string_view reason);
  // Drops the session when its queue has stopped moving (see ServerOptions).
  void check_stalled();
  // Heartbeat deadlines (see deadlines.h), with the generation they were set for.
  void on_ping_due(std::uint64_t generation);
  void on_pong_overdue(std::uint64_t generation);
  void on_close_overdue(std::uint64_t generation);
  bool pop_frame(Frame& out) {
    last_progress_ = std::chrono::steady_clock::now();
    return queue_.pop(out);
  }

 private:
  void on_packet(EnginePacket& p);
  void schedule_ping();
  void await_pong();
  void on_frames_queued();
  // False (and the session on its way out) when the client cannot take `frames` more.
  bool admit(std::size_t frames, std::size_t bytes);
  // Queues frames[first..] (after admit()).
  void enqueue(const Frame* first, const Frame* last);
  void flush_poll();
  void respond_poll(std::vector<Frame> frames);
  void finish_upgrade();
  void abandon_upgrade();
  void notify_close(std::string_view reason);
  void release();

  std::shared_ptr<ServerCore> core_;
  std::string sid_;
  std::string remote_address_;

  FrameQueue queue_;
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
  std::unique_ptr<EngineListener> listener_;

  // Bumped whenever the pending heartbeat deadline changes: the server's
  // shared deadline queues then ignore the older one.
  std::uint64_t heartbeat_gen_ = 0;

  std::shared_ptr<WsTransport> ws_;         // active WebSocket
  std::shared_ptr<HttpConnection> poll_;    // held GET
  std::shared_ptr<WsTransport> upgrading_;  // WebSocket being probed
  std::unique_ptr<boost::asio::steady_timer> upgrade_timer_;

  // The small fields together, so that they share one word.
  Mode mode_;
  State state_ = State::Open;
  bool closed_notified_ = false;
  bool pong_pending_ = false;
  bool flush_scheduled_ = false;
  bool probed_ = false;
};

}  // namespace orbia::sio::detail
