// Writing an answer: the API's Response turned into a Beast message without
// copying its body (shared text is sent from the one buffer every answer
// holds, files are streamed from disk), and the refusals every layer sends.
#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <memory>
#include <span>
#include <sstream>
#include <string>

#include "http_message.h"
#include "request.h"

namespace orbia::api {

// The default Spanish message of a refusal's status.
const char* status_text(int status);

void send_json(Response& res, int status, const Json& body);
// {"success": false, "message": ..., "error": ...}
void send_refusal(Response& res, int status, const std::string& message);

// An answer's bytes as the connection writes them, a piece at a time under
// its own deadline. Unlike Beast's message_generator, which hands over at
// most 12 buffers, the status line, every header line and the body's first
// buffer go out together: one gathered write (sendmsg) for a whole small
// answer, and none of its bytes copied.
class OutgoingMessage {
 public:
  template <class Body>
  explicit OutgoingMessage(boost::beast::http::response<Body>&& m)
      : impl_(std::make_unique<Serialized<Body>>(std::move(m))) {}

  std::span<const boost::asio::const_buffer> prepare(boost::beast::error_code& ec) {
    return impl_->prepare(ec);
  }
  void consume(std::size_t n) { impl_->consume(n); }
  bool is_done() const { return impl_->is_done(); }
  // The status line and header lines as they are written, through the blank line.
  std::string head() const { return impl_->head(); }

 private:
  // As many buffers as one gathered write on a socket takes.
  static constexpr std::size_t kMaxBuffers = 64;

  struct Base {
    virtual ~Base() = default;
    virtual std::span<const boost::asio::const_buffer> prepare(boost::beast::error_code& ec) = 0;
    virtual void consume(std::size_t n) = 0;
    virtual bool is_done() const = 0;
    virtual std::string head() const = 0;
  };

  template <class Body>
  struct Serialized final : Base {
    explicit Serialized(boost::beast::http::response<Body>&& m)
        : message(std::move(m)), serializer(message) {}

    std::span<const boost::asio::const_buffer> prepare(boost::beast::error_code& ec) override {
      serializer.next(ec, [this](boost::beast::error_code&, const auto& buffers) {
        count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < kMaxBuffers; ++it)
          pending[count++] = *it;
      });
      return {pending.data(), count};
    }
    void consume(std::size_t n) override {
      serializer.consume(std::min(n, boost::asio::buffer_size(std::span(pending.data(), count))));
    }
    bool is_done() const override { return serializer.is_done(); }
    std::string head() const override {
      std::ostringstream out;
      out << message.base();
      return std::move(out).str();
    }

    boost::beast::http::response<Body> message;
    boost::beast::http::response_serializer<Body> serializer;
    std::array<boost::asio::const_buffer, kMaxBuffers> pending{};
    std::size_t count = 0;
  };

  std::unique_ptr<Base> impl_;
};

// An answer ready to write, with what its log line needs.
struct Answer {
  OutgoingMessage message;
  bool keep_alive = false;
  Json log;  // everything but the duration, known once written
  // For the metrics: the API script answered ("" for anything else).
  std::string script;
  int status = 0;
  // A stored file's body: its descriptor (open while `message` lives) and
  // size, for a transport that sends it without reading it; -1 otherwise.
  int file = -1;
  std::uint64_t file_bytes = 0;
};

// The bytes of `res` (its header lines already complete) for `req`: a HEAD
// gets the header lines only, a file that cannot be opened becomes a 404.
// `version`: 10 or 11. The log line also names the request's user and
// error from the request log.
Answer write_answer(const Request& req, Response& res, unsigned version, bool keep_alive);

}  // namespace orbia::api
