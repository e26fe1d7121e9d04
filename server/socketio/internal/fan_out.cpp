/*
 * Sends one frame to many idle WebSockets by building the wire bytes once and sharing them between
 * threads. The sockets are first marked busy and their descriptors collected, then each thread
 * fills its own slice of the results, and after the join the calling thread settles every
 * transport. Helpers touch only descriptors, results and the message, not the transports.
 */
#include "socketio/internal/fan_out.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "socketio/internal/ws_transport.h"

namespace orbia::sio::detail {

namespace {

// Threads sending one broadcast, the caller's included; more gain little as
// the kernel's socket locks start to contend.
constexpr unsigned kMaxThreads = 4;

struct Result {
  std::size_t sent = 0;
  int error = 0;
};

// A failed send leaves sent at 0 and keeps errno; a full socket buffer shows up as EAGAIN, which
// finish_raw() treats as nothing sent yet.
void send_range(const int* fds, Result* results, std::size_t count, const std::string& message) {
  for (std::size_t i = 0; i < count; ++i) {
    const ssize_t n = ::send(fds[i], message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0)
      results[i].error = errno;
    else
      results[i].sent = static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string websocket_message(const Frame& frame) {
  const std::string& payload = *frame.bytes;
  const std::uint64_t len = payload.size();
  std::string out;
  // Ten bytes is the longest header: two fixed bytes plus an eight-byte length.
  out.reserve(len + 10);
  out.push_back(static_cast<char>(0x80 | (frame.binary ? 0x2 : 0x1)));
  if (len < 126) {
    out.push_back(static_cast<char>(len));
  } else if (len <= 0xFFFF) {
    // 126 announces a two-byte length, high byte first: 300 becomes 126, 0x01, 0x2C.
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xFF));
  }
  out += payload;
  return out;
}

void fan_out(const std::vector<WsTransport*>& idle, const Frame& frame) {
  if (idle.empty()) return;
  const auto message = std::make_shared<const std::string>(websocket_message(frame));
  std::vector<int> fds;
  fds.reserve(idle.size());
  // begin_raw() marks the transport as writing, so frames sent meanwhile queue behind this one.
  for (auto* ws : idle) fds.push_back(ws->begin_raw());
  std::vector<Result> results(idle.size());

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(
      {kMaxThreads, cores, (idle.size() + kFanOutMinConnections - 1) / kFanOutMinConnections});
  // Both divisions round up: 600 connections on four cores give 3 threads with 200 each, and 257
  // give 2 threads with 129 and 128.
  const std::size_t per = (idle.size() + threads - 1) / threads;
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t begin = t * per;
    if (begin >= idle.size()) break;
    const std::size_t count = std::min(per, idle.size() - begin);
    try {
      helpers.emplace_back(send_range, fds.data() + begin, results.data() + begin, count,
                           std::cref(*message));
    } catch (const std::system_error&) {
      // No thread to be had: this one sends that share too.
      send_range(fds.data() + begin, results.data() + begin, count, *message);
    }
  }
  send_range(fds.data(), results.data(), std::min(per, idle.size()), *message);
  // The slices point into local vectors, so all helpers must end before the results are read.
  for (auto& h : helpers) h.join();

  for (std::size_t i = 0; i < idle.size(); ++i)
    idle[i]->finish_raw(message, results[i].sent, results[i].error);
}

}  // namespace orbia::sio::detail
