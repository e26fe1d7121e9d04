#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orbia::sio {

struct ServerOptions {
  // Request path the protocol answers under; other paths get 404.
  std::string path = "/socket.io/";

  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds ping_timeout{20000};
  // A connection that joins no namespace within this time is closed.
  std::chrono::milliseconds connect_timeout{45000};
  // Time a client has to finish a polling -> WebSocket upgrade.
  std::chrono::milliseconds upgrade_timeout{10000};
  // Idle keep-alive HTTP connections (between polls) are closed after this.
  std::chrono::milliseconds http_idle_timeout{30000};

  // Largest WebSocket message or long-polling POST body, in bytes.
  std::size_t max_payload = 1'000'000;
  // Largest number of binary attachments one packet may announce.
  std::size_t max_attachments = 10;

  // Put in front of every Engine.IO session id. Behind a proxy with several
  // nodes, it names the node that holds the session, so the proxy can send
  // a polling client's later requests (and its WebSocket upgrade) there.
  std::string sid_prefix;

  bool allow_polling = true;
  bool allow_websocket = true;

  // Value for Access-Control-Allow-Origin on long-polling answers: empty for
  // none, "*" for any origin, otherwise a comma-separated list of exact
  // origins (the request's Origin is echoed when it is one of them).
  std::string cors_origin;

  // Per-connection send queue. Broadcast frames are shared, so a queue holds
  // references, but a client that stops reading keeps them alive. It is
  // dropped once its queue holds more than stall_queue_bytes and its
  // transport has taken nothing for stall_timeout, or at once past the hard
  // bounds. A reading client may exceed stall_queue_bytes during a burst;
  // nothing any client does can hold up the others.
  std::size_t stall_queue_bytes = 1u << 20;
  std::chrono::milliseconds stall_timeout{5000};
  std::size_t max_queued_frames = 16384;
  std::size_t max_queued_bytes = 32u << 20;

  // Diagnostics sink (one line per call, no trailing newline). Default: stderr.
  std::function<void(std::string_view)> log;
};

}  // namespace orbia::sio
