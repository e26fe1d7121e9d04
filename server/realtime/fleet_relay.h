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
#include "store/sessions.h"

namespace orbia::realtime {

class FleetRelay {
 public:
  struct Deps {
    store::SessionResolver& sessions;
    store::DevicePresence& presence;
    BlockingWorker& worker;         // runs the store calls
    boost::asio::io_context& io;    // the namespace's context, for the answers
    LogSink log;
  };

  FleetRelay(sio::Namespace& nsp, Deps deps);
  FleetRelay(const FleetRelay&) = delete;
  FleetRelay& operator=(const FleetRelay&) = delete;

  // Devices still bound are reported offline (used at shutdown).
  void release_all();

  std::size_t bound_devices() const { return devices_.size(); }
  std::size_t staff_connections() const;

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
  void send_command(sio::Socket& target, const std::string& comando, const std::string& device_id);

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
};

}  // namespace orbia::realtime
