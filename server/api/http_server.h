// The HTTP side of orbia-server: the API scripts under <site root>/api/, the
// uploaded files, the update manifest and the manual, with CORS, body limits,
// JSON errors and one log line per request.
#pragma once

#include <memory>

#include "config.h"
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orbia::api
