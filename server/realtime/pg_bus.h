#pragma once
// The bus between nodes over PostgreSQL: every node LISTENs on one channel
// and NOTIFYs it; a message too large for a notification (PostgreSQL takes
// under 8,000 bytes) goes into a table, and the notification carries its
// row id (as Socket.IO's own PostgreSQL adapter does). Rows are deleted a
// minute later, once every node has read them.
//
// One thread owns the connection: it sends what was published, reads what
// arrives, and reconnects after an outage (each reconnection is reported to
// the listeners as a gap).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "realtime/bus.h"
#include "realtime/log_sink.h"

namespace orbia::realtime {

class PgBus final : public Bus {
 public:
  // `conninfo`: a libpq connection string or URL. `node`: the node's name
  // (the instance adds a random part to it).
  PgBus(std::string conninfo, const std::string& node, LogSink log);
  ~PgBus() override;
  PgBus(const PgBus&) = delete;
  PgBus& operator=(const PgBus&) = delete;

  void start();
  void stop();

  const std::string& instance() const override { return instance_; }
  bool shared() const override { return true; }
  bool connected() const override { return connected_.load(); }
  void publish(std::string topic, nlohmann::json body) override;

 private:
  void run();
  void wake();

  std::string conninfo_;
  std::string instance_;
  LogSink log_;
  std::thread thread_;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::condition_variable retry_;
  std::deque<std::string> outgoing_;  // encoded messages
};

}  // namespace orbia::realtime
