// The HTTP side of orbia-server: the API scripts under <site root>/api/, the
// uploaded files, the update manifest and the manual, with CORS, body limits,
// JSON errors and one log line per request.
//
// Connections are served by a few event-loop threads that never block: a
// connection waiting for bytes costs a socket and a small buffer, not a
// thread, and each one has its own deadlines (the header must arrive within
// seconds, a body must keep moving, an idle kept-alive connection is closed).
// Handlers, which block on SQLite and libvips, run on a bounded pool of
// worker threads (`threads`) once a request has arrived whole.
#pragma once

#include <memory>

#include "config.h"
#include "routes.h"
#include "store.h"

namespace orbia::api {

class HttpServer {
 public:
  // `config.public_base_url` may still be empty; it is settled by bind().
  HttpServer(Config& config, store::Store& store);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket; answers the port (useful with port 0).
  // Throws std::runtime_error when the address cannot be bound.
  int bind();
  // Serves until stop(); blocks the calling thread.
  void serve();
  // From any thread (a signal watcher, for one).
  void stop();

  // Several nodes on one store (see ClusterLink); set before serve().
  void set_cluster_link(ClusterLink link);
  // Another node changed what the caches hold (from any thread).
  void invalidate_caches();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orbia::api
