// The connection deadlines and the lingering close that the API's and the
// realtime server's HTTP connections share.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orbia::net {

// Largest request header either server reads.
inline constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A body or an answer must keep moving: each read or write must bring
// something within this time, however long the whole takes.
inline constexpr auto kProgressTime = std::chrono::seconds(30);
// After refusing a body still on its way, how long the rest is read and
// dropped so the client reads the refusal instead of a reset connection.
inline constexpr auto kLingerTime = std::chrono::seconds(2);

namespace detail {

template <class Stream>
struct Drain : std::enable_shared_from_this<Drain<Stream>> {
  Drain(std::shared_ptr<void> owner, Stream& stream, std::size_t limit)
      : owner(std::move(owner)), stream(stream), limit(limit) {}

  void next() {
    stream.async_read_some(boost::asio::buffer(buffer),
                           [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t n) {
                             self->taken += n;
                             if (ec || self->taken > self->limit) return self->stream.close();
                             self->next();
                           });
  }

  std::shared_ptr<void> owner;  // the connection the stream belongs to
  Stream& stream;
  std::size_t limit;
  std::size_t taken = 0;
  std::array<char, 16 * 1024> buffer{};
};

}  // namespace detail

// Stops sending, reads and drops what the client still sends for
// kLingerTime (closing early past `limit` bytes), then closes. `stream` is a
// Beast tcp_stream owned by `owner`, which stays alive until then.
template <class Stream>
void linger_then_close(std::shared_ptr<void> owner, Stream& stream, std::size_t limit = SIZE_MAX) {
  boost::beast::error_code ec;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  stream.expires_after(kLingerTime);
  std::make_shared<detail::Drain<Stream>>(std::move(owner), stream, limit)->next();
}

}  // namespace orbia::net
