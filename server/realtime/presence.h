#pragma once
// Presence: which connection holds which device id (registrar_dispositivo),
// and the store told who is online. A newer connection for an id takes it
// over; the id goes offline only when the connection holding it goes.
// Changes within a short interval reach the store in one batch, so a flood
// of registrations costs it one write per interval. With several nodes, each
// records the ids it holds under its own name and beats in the store, so a
// node that dies takes its ids offline within the presence timeout.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "realtime/batch_timer.h"
#include "realtime/blocking_worker.h"
#include "realtime/relay_core.h"
#include "store/devices.h"

namespace orbia::realtime {

class Presence {
 public:
  // With several nodes, this node beats every `timeout / 3` in the store,
  // and the ids of a node silent for `timeout` go offline.
  Presence(RelayCore& core, store::DevicePresence& store, BlockingWorker& worker, boost::asio::io_context& io,
           std::chrono::milliseconds timeout);

  // registrar_dispositivo: binds the connection to the payload's device_id
  // and answers that id, or refuses (answered) and answers nothing.
  std::optional<std::string> bind(sio::Socket& s, const sio::json& payload, const RelayCore::Ack& ack);
  // Every bound id goes offline, and the store hears it now (at shutdown).
  void release_all();

  // Several nodes: how many machines other live nodes hold by the store's
  // presence, among `among` (ids not bound here) or, without it, of every
  // id. `then` runs on the relay's thread, with nothing when the store could
  // not tell (the queue was full or the store failed).
  using Count = std::function<void(std::optional<std::size_t>)>;
  void count_elsewhere(std::optional<std::vector<std::string>> among, Count then);

 private:
  void unbind(sio::Socket& s, Conn& c);
  // Publishes how many workstations are bound, for the metrics.
  void note_bound_count();
  void note_connected(const std::string& id, const std::string& name, std::optional<std::string> user_code);
  void note_disconnected(const std::string& id);
  void flush();
  void beat();

  RelayCore& core_;
  store::DevicePresence& store_;
  BlockingWorker& worker_;
  boost::asio::io_context& io_;
  std::map<std::string, store::DevicePresence::Change> pending_;
  BatchTimer timer_;
  std::chrono::milliseconds timeout_;
  boost::asio::steady_timer heartbeat_;
};

}  // namespace orbia::realtime
