// One accepted connection of the API, plain or TLS, and its deadlines: it
// reads one request at a time (the body only once the header has said how
// large it may be), hands it whole to a worker, writes the answer and waits
// for the next.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cmath>
#include <memory>
#include <type_traits>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "common/http_deadlines.h"
#include "common/metrics.h"
#include "http_server_impl.h"
#include "log.h"

namespace orbia::api {

// A new connection (and its TLS handshake) must deliver a whole request
// header promptly; a kept-alive connection may wait a little for its next
// request; a body or an answer must keep moving (net::kProgressTime).
inline constexpr auto kFirstHeaderTime = std::chrono::seconds(10);
inline constexpr auto kKeepAliveTime = std::chrono::seconds(10);
// Announced in Keep-Alive, well under the real deadline: a client that reuses
// a connection just as the server closes it sees a failed request, and
// clients time their own closing by this figure with timers that run late
// under load.
inline constexpr const char* kKeepAliveAnnounced = "timeout=5";

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(HttpServer::Impl& server, Stream stream, Peer peer)
      : server_(server), stream_(std::move(stream)), peer_(std::move(peer)) {}

  void start() {
    lowest().expires_after(kFirstHeaderTime);
    if constexpr (std::is_same_v<Stream, boost::beast::tcp_stream>) {
      read_header();
    } else {
      stream_.async_handshake(boost::asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](boost::beast::error_code ec) {
                                if (ec) return self->close();
                                self->read_header();
                              });
    }
  }

 private:
  boost::beast::tcp_stream& lowest() { return boost::beast::get_lowest_layer(stream_); }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(net::kHeaderLimit);
    // The limit is set once the header tells which script the body is for.
    parser_->body_limit(boost::none);
    if (!first_) lowest().expires_after(kKeepAliveTime);
    first_ = false;
    boost::beast::http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(boost::beast::error_code ec) {
    namespace http = boost::beast::http;
    namespace asio = boost::asio;
    if (ec == http::error::header_limit)
      return refuse(431, "La cabecera de la solicitud es demasiado grande.");
    if (ec == http::error::end_of_stream || ec == boost::beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated)
      return close();
    if (ec) return refuse(400, status_text(400));
    started_ = Clock::now();
    const auto& head = parser_->get();
    if (auto why = framing_refusal(head)) return refuse(why->first, why->second);
    plan_ = plan_body(head, server_.router, server_.config);
    caller_.reset();
    // Whether this body may be larger than a form depends on who sends it:
    // the session is looked up (on a worker: it is a store query) before a
    // byte of the body is read.
    const auto declared = parser_->content_length();
    const bool may_be_large = parser_->chunked() || (declared && *declared > plan_.form_limit);
    if (plan_.upload_limit > plan_.form_limit && plan_.uploader != Access::Public && may_be_large) {
      const auto token = bearer_token(head[http::field::authorization]);
      if (!token) return admit(std::nullopt);
      asio::post(server_.workers, [self = this->shared_from_this(), token = *token] {
        std::optional<store::SessionIdentity> who;
        std::string failure;
        try {
          who = self->server_.services.store.resolve_session(token);
        } catch (const std::exception& e) {
          failure = std::string("cannot look up the session of an upload: ") + e.what();
        }
        asio::post(self->stream_.get_executor(), [self, who = std::move(who), failure = std::move(failure)] {
          if (!failure.empty())
            return self->refuse(500, "Error interno del servidor. Inténtalo de nuevo.", failure);
          self->admit(who);
        });
      });
      return;
    }
    admit(std::nullopt);
  }

  // Sets the body's limit (and where it goes) for this caller, or refuses
  // before reading it: a body past what the caller may send is never taken in.
  void admit(std::optional<store::SessionIdentity> who) {
    namespace http = boost::beast::http;
    const auto& head = parser_->get();
    const bool sent = !head[http::field::authorization].empty();
    std::uint64_t limit = plan_.upload_limit;
    if (plan_.uploader != Access::Public && plan_.upload_limit > plan_.form_limit) {
      const auto refusal = access_refusal(who, sent, plan_.uploader);
      if (refusal) {
        limit = plan_.form_limit;
        // Answered as the script itself would answer this caller.
        if (const auto length = parser_->content_length(); length && *length > limit)
          return refuse(refusal->status(), refusal->what());
      } else {
        caller_.emplace(std::move(who));
      }
    }
    if (const auto length = parser_->content_length(); length && *length > limit)
      return refuse(413, status_text(413));
    parser_->body_limit(limit);
    const auto length = parser_->content_length();
    if (plan_.multipart && (!length || *length > kInMemoryUpload))
      parser_->get().body().spool_dir = server_.spool_dir();
    if (boost::beast::iequals(head[http::field::expect], "100-continue")) {
      auto go_on =
          std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
      lowest().expires_after(net::kProgressTime);
      http::async_write(stream_, *go_on,
                        [self = this->shared_from_this(), go_on](boost::beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    namespace http = boost::beast::http;
    if (parser_->is_done()) return on_request();
    // Each read must bring something within the deadline; a body may take
    // as long as it needs while it keeps arriving.
    lowest().expires_after(net::kProgressTime);
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
                            if (ec == http::error::body_limit) return self->refuse(413, status_text(413));
                            if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension)
                              return self->refuse(400, status_text(400));
                            if (ec.category() == boost::system::generic_category())
                              return self->refuse(
                                  500, "Error interno del servidor. Inténtalo de nuevo.",
                                  "cannot write an upload to a temporary file: " + ec.message());
                            if (ec) return self->close();
                            self->read_body();
                          });
  }

  void on_request() {
    lowest().expires_never();
    if (server_.answers_inline(parser_->get())) {
      // Over plain TCP the list's prepared answer is sent as it was kept.
      if constexpr (std::is_same_v<Stream, boost::beast::tcp_stream>) {
        if (auto reply = server_.list_reply(parser_->get(), peer_, started_)) {
          parser_.reset();
          return send_list(std::move(*reply));
        }
      }
      auto request = parser_->release();
      parser_.reset();
      return write(server_.answer(std::move(request), peer_, started_, std::move(caller_)));
    }
    auto request = std::make_shared<WireRequest>(parser_->release());
    parser_.reset();
    boost::asio::post(server_.workers, [self = this->shared_from_this(), request,
                                        caller = std::move(caller_)]() mutable {
      auto answer = std::make_shared<Answer>(
          self->server_.answer(std::move(*request), self->peer_, self->started_, std::move(caller)));
      boost::asio::post(self->stream_.get_executor(), [self, answer] { self->write(std::move(*answer)); });
    });
  }

  void refuse(int status, const std::string& message, const std::string& cause = {}) {
    linger_ = true;
    boost::beast::http::request_header<> head;
    if (parser_) head = parser_->get().base();
    if (started_ == Clock::time_point{}) started_ = Clock::now();
    write(server_.refusal(head, peer_, status, message, cause));
  }

  void write(Answer answer) {
    answer_.emplace(std::move(answer));
    // A stored file goes out by sendfile over plain TCP, not read through a
    // small buffer of the process.
    if constexpr (std::is_same_v<Stream, boost::beast::tcp_stream>) {
      if (answer_->file >= 0) {
        file_head_ = answer_->message.head();
        return send_raw({file_head_, {}, answer_->file, answer_->file_bytes, false});
      }
    }
    write_some();
  }

  // Beast's serializer hands over the header lines and the body's first
  // buffer together, so a small answer leaves in one gathered write.
  void write_some() {
    boost::beast::error_code ec;
    auto buffers = answer_->message.prepare(ec);
    if (ec) return finished(false);
    lowest().expires_after(net::kProgressTime);
    stream_.async_write_some(buffers,
                             [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t n) {
                               self->answer_->message.consume(n);
                               if (ec) return self->finished(false);
                               if (self->answer_->message.is_done()) return self->finished(true);
                               self->write_some();
                             });
  }

  void finished(bool written) {
    auto& line = answer_->log;
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    line["ms"] = std::round(elapsed * 100) / 100;
    if (!written) line["incomplete"] = true;
    metrics::global().observe_request(answer_->script, answer_->status, elapsed / 1000);
    const bool failed = answer_->status >= 500;
    // A proxy asks every second: only the health answers that say something is wrong are logged.
    const auto path = line.value("path", std::string());
    const bool routine_health = (path == "/healthz" || path == "/readyz") && !failed && written;
    if (!routine_health) log_event(failed ? "error" : "info", std::move(line));
    const bool again = written && answer_->keep_alive && !linger_ && !server_.stopping;
    answer_.reset();
    started_ = {};
    if (linger_ && written) return net::linger_then_close(this->shared_from_this(), lowest());
    if (!again) return close();
    read_header();
  }

  // Bytes written without Beast's serializer: header lines, then a body from
  // a file (sendfile: the kernel sends the file's own pages) or from memory
  // in the same gathered write.
  struct Outgoing {
    std::string_view head;
    std::string_view text;
    int file = -1;
    std::uint64_t file_size = 0;
    bool list = false;  // a prepared list answer (else answer_)
  };

  // The prepared list answer, as it was kept.
  void send_list(HttpServer::Impl::ListReply reply) {
    reply_.emplace(std::move(reply));
    const auto& answer = *reply_->prepared;
    Outgoing out{answer.head, {}, -1, 0, true};
    if (answer.status == 200) {
      const std::string& text = reply_->list->text(answer.coding);
      if (answer.file) {
        out.file = answer.file->get();
        out.file_size = text.size();
      } else {
        out.text = text;
      }
    }
    send_raw(out);
  }

  void send_raw(Outgoing out) {
    out_ = out;
    sent_ = 0;
    boost::beast::error_code ec;
    lowest().socket().native_non_blocking(true, ec);
    if (ec) return raw_sent(false);
    send_raw_some();
  }

  void send_raw_some() {
    const auto head = out_.head;
    const std::uint64_t total = head.size() + (out_.file >= 0 ? out_.file_size : out_.text.size());
    const int socket = lowest().socket().native_handle();
    while (sent_ < total) {
      ssize_t n;
      if (out_.file >= 0 && sent_ >= head.size()) {
        off_t at = static_cast<off_t>(sent_ - head.size());
        n = ::sendfile(socket, out_.file, &at,
                       static_cast<std::size_t>(std::min<std::uint64_t>(total - sent_, 1 << 30)));
        // A file shorter than it said: what was promised cannot be sent.
        if (n == 0) return raw_sent(false);
      } else if (out_.file >= 0) {
        // Held back until the body follows, so both leave in the same segments.
        n = ::send(socket, head.data() + sent_, head.size() - sent_, MSG_NOSIGNAL | MSG_MORE);
      } else {
        iovec parts[2];
        std::size_t count = 0;
        if (sent_ < head.size())
          parts[count++] = {const_cast<char*>(head.data()) + sent_, head.size() - sent_};
        if (!out_.text.empty()) {
          const std::size_t from = sent_ > head.size() ? sent_ - head.size() : 0;
          parts[count++] = {const_cast<char*>(out_.text.data()) + from, out_.text.size() - from};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
      }
      if (n > 0) {
        sent_ += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return await_writable();
      return raw_sent(false);
    }
    raw_sent(true);
  }

  void raw_sent(bool written) {
    if (out_.list) return list_sent(written);
    finished(written);
  }

  // The socket is full: the rest goes once it drains, within the deadline
  // every answer has to keep moving.
  void await_writable() {
    if (!write_timer_) write_timer_.emplace(stream_.get_executor());
    const auto round = ++wait_round_;
    write_timer_->expires_after(net::kProgressTime);
    write_timer_->async_wait([self = this->shared_from_this(), round](boost::beast::error_code ec) {
      if (ec || round != self->wait_round_) return;
      boost::beast::error_code ignored;
      self->lowest().socket().cancel(ignored);
    });
    lowest().socket().async_wait(boost::asio::ip::tcp::socket::wait_write,
                                 [self = this->shared_from_this()](boost::beast::error_code ec) {
                                   ++self->wait_round_;
                                   self->write_timer_->cancel();
                                   if (ec) return self->raw_sent(false);
                                   self->send_raw_some();
                                 });
  }

  // As finished() for a prepared answer: its log line from the members
  // written once, the metrics, then the next request.
  void list_sent(bool written) {
    const auto& answer = *reply_->prepared;
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    metrics::global().observe_request(answer.script, answer.status, elapsed / 1000);
    thread_local std::string members;
    members.assign(answer.log_members).append(",\"remote\":").append(remote_json_).append(",\"ms\":");
    members.append(Json(std::round(elapsed * 100) / 100).dump());
    if (!written) members.append(",\"incomplete\":true");
    log_members("info", members);
    const bool again = written && answer.keep_alive && !server_.stopping;
    reply_.reset();
    started_ = {};
    if (!again) return close();
    read_header();
  }

  void close() {
    boost::beast::error_code ec;
    lowest().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    lowest().close();
  }

  HttpServer::Impl& server_;
  Stream stream_;
  Peer peer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<SpoolBody>> parser_;
  BodyPlan plan_;
  Router::Caller caller_;
  std::optional<Answer> answer_;
  std::optional<HttpServer::Impl::ListReply> reply_;
  Outgoing out_;
  std::uint64_t sent_ = 0;
  std::string file_head_;  // the header lines of a file answer sent by send_raw
  std::optional<boost::asio::steady_timer> write_timer_;
  std::uint64_t wait_round_ = 0;
  // The peer's address as the log line writes it.
  std::string remote_json_ = Json(peer_.address).dump(-1, ' ', false, Json::error_handler_t::replace);
  Clock::time_point started_{};
  bool first_ = true;
  bool linger_ = false;
};

}  // namespace orbia::api
