// What the API's connections share: the router, the worker pool, the event
// loop and the listening socket. Internal to the HTTP server.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "body_reading.h"
#include "file_store.h"
#include "http_server.h"
#include "list_answers.h"
#include "response_writer.h"
#include "router.h"
#include "throttle.h"

namespace orbia::api {

struct HttpServer::Impl {
  using Clock = std::chrono::steady_clock;

  Impl(Config& c, store::Store& s);

  // Where uploads are written while they arrive.
  std::filesystem::path spool_dir() const { return config.data_dir / "tmp"; }
  // The promotion list every widget polls comes from memory (rebuilt only
  // after a change): it is answered on the event loop, sparing two thread
  // hand-offs per request, which is most of its cost. The page adds only a
  // cache-busting `_t`; a query naming one promotion, or written with
  // escapes, goes to a worker.
  bool answers_inline(const WireRequest& r) const;
  // The whole request in, the answer out; on a worker, or on the event loop
  // for the cached list. `caller`: the session already resolved from the
  // header, when it was.
  Answer answer(WireRequest&& in, const Peer& peer, Clock::time_point started, Router::Caller caller);
  // The cached list's answer for a request answered inline, taken from what
  // this thread prepared for the same list version and kind of request, or
  // prepared now; nothing for a request only the general path answers (one
  // with a body, a device id it refuses, a list that cannot be had).
  struct ListReply {
    std::shared_ptr<const EncodedText> list;  // held until the answer is sent
    std::shared_ptr<const PreparedListAnswer> prepared;
  };
  std::optional<ListReply> list_reply(const WireRequest& in, const Peer& peer, Clock::time_point started);
  // An answer decided by the connection itself (malformed or oversized requests).
  Answer refusal(const boost::beast::http::request_header<>& h, const Peer& peer, int status,
                 const std::string& message, const std::string& cause = {});
  // The header lines every answer gets, and the answer's bytes.
  Answer complete(const Request& req, Response& res, unsigned version, bool keep_alive);
  void accept();

  // One server counts guesses in memory; servers sharing PostgreSQL count
  // them in the store, so guesses spread over them add up.
  static GuessThrottle make_throttle(const Config& c, store::Store& s) {
    const GuessThrottle::Policy policy{c.throttle_base_delay_ms, c.throttle_max_delay_ms};
    if (c.store == "postgresql") return GuessThrottle(policy, s);
    return GuessThrottle(policy);
  }

  Config& config;
  std::unique_ptr<FileStore> files_owner;
  FileStore& files;
  GuessThrottle throttle;
  Services services;
  Router router;

  // Before the event loop: connections still queued in it when it goes hold
  // TLS streams made from this context.
  std::optional<boost::asio::ssl::context> tls;
  // The first event loop, which also accepts; the others, one thread each,
  // take every other connection in turn, so that a connection's handlers
  // always run on one thread and no loop waits on another's locks.
  boost::asio::io_context io{1};
  std::vector<std::unique_ptr<boost::asio::io_context>> more_loops;
  std::size_t next_loop = 0;  // touched by the accepting loop only
  boost::asio::ip::tcp::acceptor acceptor{io};
  boost::asio::steady_timer accept_retry{io};
  boost::asio::thread_pool workers;
  std::atomic<bool> stopping{false};
};

}  // namespace orbia::api
