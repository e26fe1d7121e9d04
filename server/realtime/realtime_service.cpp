#include "realtime/realtime_service.h"

#include <malloc.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orbia::realtime {

RealtimeService::RealtimeService(RealtimeOptions options, store::SessionResolver& sessions,
                                 store::DevicePresence& presence, store::DeliveryLog& receipts,
                                 store::TargetResolver& targets, LogSink log)
    : options_(std::move(options)),
      sessions_(sessions),
      presence_(presence),
      receipts_(receipts),
      targets_(targets),
      log_(log ? std::move(log) : stderr_log_sink()) {
  if (!options_.socket.log) {
    options_.socket.log = [log = log_](std::string_view line) {
      log("info", nlohmann::json{{"event", "realtime_protocol"}, {"message", line}});
    };
  }
  server_ = std::make_unique<sio::Server>(io_, options_.socket);
  relay_ = std::make_unique<FleetRelay>(server_->of("/"),
                                        FleetRelay::Deps{.sessions = sessions_,
                                                         .presence = presence_,
                                                         .receipts = receipts_,
                                                         .targets = targets_,
                                                         .worker = worker_,
                                                         .io = io_,
                                                         .log = log_,
                                                         .bus = options_.bus ? *options_.bus : local_bus_,
                                                         .receipt_options = options_.receipts,
                                                         .presence_timeout = options_.presence_timeout});
}

RealtimeService::~RealtimeService() {
  stop();
  // The server first: tearing down whatever connection is left still calls
  // the relay's disconnect handler.
  server_.reset();
  relay_.reset();
}

unsigned short RealtimeService::start() {
  sio::raise_open_file_limit();
  // A broadcast allocates one write operation per connection and frees them
  // all moments later; with the default threshold glibc hands that memory
  // back and faults it in again on every broadcast.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  const auto port = server_->listen(options_.address, options_.port);
  thread_ = std::thread([this] {
    try {
      io_.run();
    } catch (const std::exception& e) {
      log_("error", nlohmann::json{{"event", "realtime_failed"}, {"error", e.what()}});
    }
  });
  return port;
}

void RealtimeService::stop() {
  // Held throughout: a second caller (a destructor racing a signal handler,
  // say) returns only once the service is really down.
  std::lock_guard lock(stop_mutex_);
  if (stopped_) return;
  stopped_ = true;
  if (thread_.joinable()) {
    boost::asio::post(io_, [this] {
      server_->close([this] {
        relay_->release_all();
        io_.stop();
      });
    });
    thread_.join();
  }
  worker_.join();  // presence updates of the closed connections land first
}

}  // namespace orbia::realtime
