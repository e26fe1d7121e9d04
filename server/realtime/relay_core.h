#pragma once
// The relay's core: its hookup to the Socket.IO namespace, the registries
// every job shares (each connection's state, and the device ids bound to
// connections), and the dispatch of events to the jobs. Before a job sees
// an event, the core holds the connection to its rate and checks that the
// payload is an object; refusals are logged here with their reason (never
// shown) and answered with a Spanish message when asked.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "realtime/bus.h"
#include "realtime/log_sink.h"
#include "socketio/server.h"
#include "store/sessions.h"

namespace orbia::realtime {

// What the relay knows of one connection.
struct Conn {
  std::string device_id;                          // empty when not bound
  std::unique_ptr<store::SessionIdentity> staff;  // set after a staff token
  // Events allowed right now (a bucket refilled over time).
  double allowance = 0;
  std::chrono::steady_clock::time_point refilled{};
  std::uint64_t dropped = 0;  // events refused for the rate, for the log
};

class RelayCore {
 public:
  using Ack = sio::AckFn;
  // A job's handler of one event: the payload object, within the rate.
  using Handler = std::function<void(sio::Socket&, const sio::json& payload, const Ack&)>;
  // For a job that answers refusals in a shape of its own: `payload` is
  // null when the connection is over its rate or sent no object.
  using OwnAnswerHandler = std::function<void(sio::Socket&, const sio::json* payload, const Ack&)>;

  // Messages of other nodes on `bus` are handled on `io` (the namespace's
  // context).
  RelayCore(sio::Namespace& nsp, LogSink log, Bus& bus, boost::asio::io_context& io);
  RelayCore(const RelayCore&) = delete;
  RelayCore& operator=(const RelayCore&) = delete;

  void on(const char* event, Handler handler);
  void on_own_answers(const char* event, OwnAnswerHandler handler);
  // A job's handler of one topic from the other nodes, on the relay's thread.
  using BusHandler = std::function<void(const sio::json& body)>;
  void on_bus(const char* topic, BusHandler handler);
  // Runs after the link to the other nodes came back from an outage.
  void on_bus_gap(std::function<void()> handler);
  Bus& bus() { return bus_; }

  // Runs when a connection goes, before its state is forgotten.
  void on_disconnect(std::function<void(sio::Socket&, Conn&)> handler);

  // Logs the refusal (`why`, never shown; nothing when empty) and answers
  // `message` when asked.
  void refuse(const sio::Socket& s, const char* event, std::string_view why, const Ack& ack = {},
              std::string_view message = {});

  sio::Namespace& nsp() { return nsp_; }
  const LogSink& log() const { return log_; }
  // The connection's state; null once it is gone.
  Conn* conn(sio::Socket& s);
  std::unordered_map<sio::Socket*, Conn>& conns() { return conns_; }
  const std::unordered_map<sio::Socket*, Conn>& conns() const { return conns_; }
  // Device id -> the connection it is bound to.
  std::unordered_map<std::string, std::shared_ptr<sio::Socket>>& devices() { return devices_; }
  const std::unordered_map<std::string, std::shared_ptr<sio::Socket>>& devices() const { return devices_; }
  // The device ids bound right now.
  std::vector<std::string> bound_device_ids() const;

 private:
  bool admit(sio::Socket& s, const char* event);

  sio::Namespace& nsp_;
  LogSink log_;
  Bus& bus_;
  std::unordered_map<std::string, BusHandler> bus_handlers_;
  std::vector<std::function<void()>> gap_handlers_;
  std::unordered_map<sio::Socket*, Conn> conns_;
  std::unordered_map<std::string, std::shared_ptr<sio::Socket>> devices_;
  std::vector<std::function<void(sio::Socket&, Conn&)>> disconnect_handlers_;
};

}  // namespace orbia::realtime
