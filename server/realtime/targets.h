#pragma once
// Targets of alerts, reminders and commands: an event may carry
// `destino` {sedes: [site ids], equipos: [device ids]}; without one (or with
// null) it goes to every page as before. The workstations a target names are
// asked of the store on the worker; the job then fans out on the
// connections' thread to the sockets bound to those ids only.
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include <boost/asio/io_context.hpp>

#include "realtime/blocking_worker.h"
#include "realtime/relay_core.h"
#include "store/sites.h"

namespace orbia::realtime {

class Targets {
 public:
  using DeviceSet = std::unordered_set<std::string>;
  // `devices` is null for "every page".
  using Then = std::function<void(sio::Socket& sender, const DeviceSet* devices)>;

  Targets(RelayCore& core, store::TargetResolver& resolver, BlockingWorker& worker,
          boost::asio::io_context& io);

  // Reads the `destino` member of `obj`: nothing for every workstation; a
  // refusal (answered) sets `bad`.
  std::optional<store::Target> read(sio::Socket& s, const sio::json& obj, const char* event,
                                    const RelayCore::Ack& ack, bool* bad);
  // Resolves `target` (nothing: every page) and runs `then` while the sender
  // is still connected; answers the refusals itself.
  void resolve(sio::Socket& s, const std::optional<store::Target>& target, const char* event,
               RelayCore::Ack ack, Then then);

 private:
  RelayCore& core_;
  store::TargetResolver& resolver_;
  BlockingWorker& worker_;
  boost::asio::io_context& io_;
};

}  // namespace orbia::realtime
