#pragma once
// A broadcast to many idle WebSockets: the message is framed once (a
// server's frames are unmasked, so every connection gets the same bytes)
// and written with one non-blocking ::send() per connection, split over a
// few threads. On loopback and on a busy network card nearly all of a
// broadcast's cost is the kernel's work per send, which one thread would do
// one connection after the other. The caller's thread waits for the sends,
// then finishes each connection (what did not fit, errors) as usual.
#include <cstddef>
#include <string>
#include <vector>

#include "socketio/engine_packet.h"

namespace orbia::sio::detail {

class WsTransport;

// Below this many connections a plain loop is as quick.
inline constexpr std::size_t kFanOutMinConnections = 256;

// The WebSocket message carrying `frame` (FIN, text or binary, unmasked).
std::string websocket_message(const Frame& frame);

// Writes `frame` to every transport in `idle` (each idle(), distinct).
void fan_out(const std::vector<WsTransport*>& idle, const Frame& frame);

}  // namespace orbia::sio::detail
