#pragma once
// The fleet's relay on a Socket.IO namespace: binds connections to device
// ids, routes remote commands, and fans out alerts, reminders and
// intervention requests.
//
// Staff events carry the sender's API session token in an extra `token`
// field; the relay asks the store who it belongs to before acting:
//   comando_dispositivo, comando_global_dispositivos   administrator only
//   enviar_mensaje_global, nuevo_recordatorio          any staff member
// Refused events are dropped and logged; the connection stays.
//
// Every event but autenticar_staff is acknowledged when the sender asks for
// it: {ok: true, alcanzados: N} (N = connections it was sent to) or
// {ok: false, message: <Spanish text>}. ejecutar_comando goes out with an
// acknowledgement request; the workstation's answer is logged.
//
// Anyone may connect, so each connection's events are rate-limited, store
// lookups wait in a bounded queue, and presence changes are written in
// batches, one transaction per short interval.
// Delivery receipts (when a DeliveryLog is given): every accepted command is
// recorded per machine with an expiry; a machine that is offline gets it when
// it next registers, unless it expired or a newer command replaced it.
// Alerts get an `id`, and each workstation reports (recibo_mensaje) when it
// displayed an alert or reminder and when its reading time was complete; the
// report counts for the device the reporting connection is bound to.
// A connection is a staff page (it receives nueva_intervencion) once it has
// presented a staff token, in `autenticar_staff` {token} or as `token` in
// registrar_dispositivo; `autenticar_staff` {token: null} withdraws it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>

#include "realtime/blocking_worker.h"
#include "realtime/log_sink.h"
#include "socketio/server.h"
#include "store/devices.h"
#include "store/receipts.h"
#include "store/sessions.h"

namespace orbia::realtime {

struct ReceiptOptions {
  // How long a command waits for an offline machine: exit and relaunch only
  // make sense soon after they were sent; update and uninstall still do later.
  std::chrono::seconds short_ttl{600};
  std::chrono::seconds long_ttl{3 * 24 * 3600};
};

class FleetRelay {
 public:
  struct Deps {
    store::SessionResolver& sessions;
    store::DevicePresence& presence;
    BlockingWorker& worker;         // runs the store calls
    boost::asio::io_context& io;    // the namespace's context, for the answers
    LogSink log;
    store::DeliveryLog* receipts = nullptr;  // null: no receipts, nothing kept for later
    ReceiptOptions receipt_options = {};
  };

  FleetRelay(sio::Namespace& nsp, Deps deps);
  FleetRelay(const FleetRelay&) = delete;
  FleetRelay& operator=(const FleetRelay&) = delete;

  // Devices still bound are reported offline (used at shutdown).
  void release_all();

  std::size_t bound_devices() const { return devices_.size(); }
  std::size_t staff_connections() const;
  std::size_t held_commands() const { return held_.size(); }

 private:
  enum class Need { Staff, Admin };
  struct Conn {
    std::string device_id;                        // empty when not bound
    std::unique_ptr<store::SessionIdentity> staff;  // set after a staff token
    // Events allowed right now (a bucket refilled over time).
    double allowance = 0;
    std::chrono::steady_clock::time_point refilled{};
    std::uint64_t dropped = 0;  // events refused for the rate, for the log
  };
  using Ack = sio::AckFn;

  void on_disconnect(sio::Socket& s);
  bool admit(sio::Socket& s, const char* event);
  void registrar(sio::Socket& s, const sio::json& payload, const Ack& ack);
  void authenticate(sio::Socket& s, const sio::json& token, Ack ack);
  void comando_dispositivo(sio::Socket& s, const sio::json& payload, const Ack& ack);
  void comando_global(sio::Socket& s, const sio::json& payload, const Ack& ack);
  void solicitar_intervencion(sio::Socket& s, const sio::json& payload, const Ack& ack);
  void mensaje_global(sio::Socket& s, const sio::json& payload, const Ack& ack);
  void recordatorio(sio::Socket& s, const sio::json& payload, const Ack& ack);
  void recibo_mensaje(sio::Socket& s, const sio::json& payload, const Ack& ack);
  void send_command(sio::Socket& target, const std::string& comando, const std::string& device_id,
                    const std::string& key = {});
  // Sends `cmd` to its machine when bound, else keeps it for its next
  // registration (replacing an older one still waiting); records it either way.
  // Answers whether it was delivered now.
  bool deliver_or_hold(store::StoredCommand cmd);
  void deliver_held(sio::Socket& s, const std::string& device_id);
  void global_fanout(sio::Socket& sender, const std::string& comando, const store::SessionIdentity& who,
                     const std::vector<std::string>& registered, const Ack& ack);
  std::string new_key();
  void record(store::ReceiptOp op);
  void schedule_receipts_flush();
  void flush_receipts();

  void unbind(sio::Socket& s, Conn& c);
  // Resolves payload.token on the worker, then runs `then` on the io thread
  // when the sender is still connected and its role suffices; answers the
  // refusals itself.
  void with_sender(sio::Socket& s, const sio::json& payload, const char* event, Need need, Ack ack,
                   std::function<void(sio::Socket&, const store::SessionIdentity&)> then);
  // Logs the refusal (`why`, never shown) and answers `message` when asked.
  void refuse(const sio::Socket& s, const char* event, std::string_view why, const Ack& ack = {},
              std::string_view message = {});
  void note_connected(const std::string& id, const std::string& name, std::optional<std::string> user_code);
  void note_disconnected(const std::string& id);
  void schedule_presence_flush();
  void flush_presence();

  sio::Namespace& nsp_;
  Deps deps_;
  std::unordered_map<sio::Socket*, Conn> conns_;
  std::unordered_map<std::string, std::shared_ptr<sio::Socket>> devices_;
  std::map<std::string, store::DevicePresence::Change> pending_presence_;
  boost::asio::steady_timer presence_timer_;
  bool presence_flush_due_ = false;
  // Receipts: commands waiting for their machine (device id -> newest), and
  // the store writes gathered for the next batch.
  std::unordered_map<std::string, store::StoredCommand> held_;
  std::vector<store::ReceiptOp> pending_receipts_;
  boost::asio::steady_timer receipts_timer_;
  bool receipts_flush_due_ = false;
  std::int64_t last_prune_ms_ = 0;
  std::string key_prefix_;
  std::uint64_t key_counter_ = 0;
};

}  // namespace orbia::realtime
