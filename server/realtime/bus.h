#pragma once
// What one server node tells the others when several share a store: a
// broadcast, a command waiting for a machine, a request to staff pages, a
// change to a cached list. Each node delivers to the sockets it holds itself
// and passes the event on here; the others deliver it to theirs.
//
// LocalBus is the single process (SQLite): there is no one to tell, and
// everything behaves as it always has. PgBus (pg_bus.h) carries messages
// over PostgreSQL LISTEN/NOTIFY.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbia::realtime {

struct BusMessage {
  std::string topic;
  nlohmann::json body;
  std::string from;  // the sending node's instance
};

class Bus {
 public:
  using Listener = std::function<void(const BusMessage&)>;
  // Runs after the link came back from an outage: messages sent meanwhile
  // may be lost, so whatever was cached from them is to be dropped.
  using GapListener = std::function<void()>;

  virtual ~Bus() = default;

  // This run of this node: unique among the nodes, new at every start.
  virtual const std::string& instance() const = 0;
  // Whether other nodes may be listening (false for the single process).
  virtual bool shared() const = 0;
  // Whether messages go out and come in right now.
  virtual bool connected() const = 0;
  // To every other node; never blocks, never throws. Messages go out in
  // the order they were published.
  virtual void publish(std::string topic, nlohmann::json body) = 0;

  // Listeners run on the bus's own thread, for messages of other nodes only.
  void listen(Listener on_message, GapListener on_gap = {}) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back({std::move(on_message), std::move(on_gap)});
  }

 protected:
  void deliver(const BusMessage& m) {
    for (const auto& l : snapshot())
      if (l.on_message) l.on_message(m);
  }
  void gap() {
    for (const auto& l : snapshot())
      if (l.on_gap) l.on_gap();
  }

 private:
  struct Listeners {
    Listener on_message;
    GapListener on_gap;
  };
  std::vector<Listeners> snapshot() {
    std::lock_guard lock(listeners_mutex_);
    return listeners_;
  }
  std::mutex listeners_mutex_;
  std::vector<Listeners> listeners_;
};

class LocalBus final : public Bus {
 public:
  const std::string& instance() const override { return instance_; }
  bool shared() const override { return false; }
  bool connected() const override { return true; }
  void publish(std::string, nlohmann::json) override {}

 private:
  std::string instance_;
};

// Topics.
namespace topics {
inline constexpr const char* kEmitAll = "emit_all";  // {event, payload, message?}
inline constexpr const char* kToStaff = "to_staff";  // {event, payload}
inline constexpr const char* kCommandsWaiting =
    "commands_waiting";  // {device_id?} or {global: comando, except}
inline constexpr const char* kPromotionsChanged = "promotions_changed";
inline constexpr const char* kStaffPages = "staff_pages";  // {node, staff_pages}
}  // namespace topics

}  // namespace orbia::realtime
