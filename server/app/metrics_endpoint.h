// The Prometheus endpoint, on its own loopback port and thread, so a scrape
// never waits behind the API's queue and the API never serves it.
#pragma once

#include <memory>

#include "config.h"

namespace orbia::app {

class MetricsEndpoint {
 public:
  // Binds (throws std::runtime_error when it cannot), logs the URL and
  // serves GET /metrics until stop() or destruction.
  explicit MetricsEndpoint(const api::Config& config);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;
  // From any thread.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orbia::app
