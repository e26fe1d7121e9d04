#pragma once
// The realtime server as a service of a process: its own io_context thread,
// the Socket.IO server on "/", the fleet relay, and the worker for store
// calls. orbia-server runs one beside the HTTP API, on the API's store;
// orbia-realtime runs one alone, with a receipts file of its own.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "realtime/blocking_worker.h"
#include "realtime/bus.h"
#include "realtime/fleet_relay.h"
#include "realtime/log_sink.h"
#include "socketio/server.h"
#include "store/devices.h"
#include "store/receipts.h"
#include "store/sessions.h"
#include "store/sites.h"

namespace orbia::realtime {

struct RealtimeOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 47881;  // 0: any free port
  sio::ServerOptions socket = default_socket_options();
  ReceiptOptions receipts;
  // The other nodes sharing the store; none (a LocalBus) alone. Outlives the
  // service, and is stopped before it is destroyed.
  Bus* bus = nullptr;
  std::chrono::milliseconds presence_timeout{15000};

  static sio::ServerOptions default_socket_options() {
    sio::ServerOptions o;
    // Pages are served from the host's own scheme and use WebSocket only;
    // long-polling clients of any origin may connect, as no cookies or
    // credentials are involved at this level.
    o.cors_origin = "*";
    return o;
  }
};

class RealtimeService {
 public:
  RealtimeService(RealtimeOptions options, store::SessionResolver& sessions, store::DevicePresence& presence,
                  store::DeliveryLog& receipts, store::TargetResolver& targets, LogSink log = {});
  ~RealtimeService();
  RealtimeService(const RealtimeService&) = delete;
  RealtimeService& operator=(const RealtimeService&) = delete;

  // Binds (throws when the address is taken) and starts serving on a thread
  // of its own. Returns the bound port.
  unsigned short start();
  // Closes every connection cleanly and waits for the thread and the store
  // calls still queued. Idempotent, callable from any thread but the
  // service's own; every caller returns once the service is down.
  void stop();

 private:
  RealtimeOptions options_;
  store::SessionResolver& sessions_;
  store::DevicePresence& presence_;
  store::DeliveryLog& receipts_;
  store::TargetResolver& targets_;
  LogSink log_;
  LocalBus local_bus_;
  boost::asio::io_context io_{1};
  BlockingWorker worker_;
  std::unique_ptr<sio::Server> server_;
  std::unique_ptr<FleetRelay> relay_;
  std::thread thread_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
};

}  // namespace orbia::realtime
