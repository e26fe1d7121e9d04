/*
 * Serves the process's metrics as text over HTTP from one background thread. The constructor opens
 * the port in the caller's thread, so a failure throws there, then queues the first accept and
 * starts the thread. Each accepted connection becomes an Exchange that reads one request, writes
 * one reply and closes. Stopping only ends the event loop; the destructor also waits for the
 * thread.
 */
#include "metrics_endpoint.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/metrics.h"
#include "log.h"

namespace orbia::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A scraper sends one small request; anything slower or larger is dropped.
constexpr auto kDeadline = std::chrono::seconds(10);
constexpr std::uint32_t kMaxRequestBytes = 16 * 1024;

// Owned by its pending handler alone: when a handler ends without starting another operation, the
// object goes and its socket closes.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  explicit Exchange(tcp::socket socket) : stream_(std::move(socket)) {
    parser_.header_limit(kMaxRequestBytes);
  }

  void start() {
    // Set once for the whole exchange: a read that takes 7 seconds leaves 3 for the write.
    stream_.expires_after(kDeadline);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->answer();
                     });
  }

 private:
  void answer() {
    const auto& req = parser_.get();
    // A query is accepted, so "/metrics?x=1" matches but "/metricsx" does not.
    const bool found = req.target() == "/metrics" || req.target().starts_with("/metrics?");
    const bool allowed = req.method() == http::verb::get || req.method() == http::verb::head;
    res_.version(req.version());
    res_.keep_alive(false);
    if (!found) {
      res_.result(http::status::not_found);
      res_.set(http::field::content_type, "text/plain; charset=utf-8");
      res_.body() = "not found\n";
    } else if (!allowed) {
      res_.result(http::status::method_not_allowed);
      res_.set(http::field::allow, "GET, HEAD");
    } else {
      res_.result(http::status::ok);
      res_.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
      res_.set(http::field::cache_control, "no-store");
      res_.body() = metrics::global().text();
      if (req.method() == http::verb::head) {
        // HEAD reports the length GET would send, so it is taken before the body is emptied;
        // prepare_payload() would then count 0.
        res_.content_length(res_.body().size());
        res_.body().clear();
      }
    }
    if (req.method() != http::verb::head) res_.prepare_payload();
    // The write outlives this call, which is why the response is a member and the handler holds
    // `self`.
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> res_;
};

}  // namespace

struct MetricsEndpoint::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;

  void accept() {
    // A failed accept is skipped and the next one queued, so one bad connection does not end the
    // loop.
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (!ec) std::make_shared<Exchange>(std::move(socket))->start();
      accept();
    });
  }
};

MetricsEndpoint::MetricsEndpoint(const api::Config& config) : impl_(std::make_unique<Impl>()) {
  const auto& address = config.metrics_listen_address;
  beast::error_code ec;
  tcp::resolver resolver(impl_->io);
  const auto found =
      resolver.resolve(address, std::to_string(config.metrics_port), tcp::resolver::passive, ec);
  auto& acceptor = impl_->acceptor;
  if (!ec && !found.empty()) {
    const tcp::endpoint endpoint = *found.begin();
    // From here the first error skips the remaining steps and reaches the single check below.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(64, ec);
  }
  if (ec || found.empty() || !acceptor.is_open())
    throw std::runtime_error("no se pudo escuchar en " + address + ":" + std::to_string(config.metrics_port) +
                             " (métricas)");
  // Read back from the socket, so a configured port of 0 logs the one the system chose.
  const int port = acceptor.local_endpoint().port();
  // Must precede run(), which returns at once when no work is queued.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  api::log_event("info", {{"event", "listening"},
                          {"service", "metrics"},
                          {"port", port},
                          {"url", "http://" + host + ":" + std::to_string(port) + "/metrics"}});
}

MetricsEndpoint::~MetricsEndpoint() {
  stop();
  // The thread uses impl_, so it has to end before impl_ is destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

void MetricsEndpoint::stop() { impl_->io.stop(); }

}  // namespace orbia::app
