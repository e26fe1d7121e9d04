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
    std::uint64_t auth_generation = 0;
  };

  void on_disconnect(sio::Socket& s);
  void registrar(sio::Socket& s, const sio::json& payload);
  void authenticate(sio::Socket& s, const sio::json& token, sio::AckFn ack);
  void comando_dispositivo(sio::Socket& s, const sio::json& payload);
  void comando_global(sio::Socket& s, const sio::json& payload);
  void solicitar_intervencion(sio::Socket& s, const sio::json& payload);
  void mensaje_global(sio::Socket& s, const sio::json& payload);
  void recordatorio(sio::Socket& s, const sio::json& payload);

  void unbind(sio::Socket& s, Conn& c);
  // Resolves payload.token on the worker, then runs `then` on the io thread
  // when the sender is still connected and its role suffices.
  void with_sender(sio::Socket& s, const sio::json& payload, const char* event, Need need,
                   std::function<void(sio::Socket&, const store::SessionIdentity&)> then);
  void refuse(const sio::Socket& s, const char* event, std::string_view why);
  void post_presence(std::function<void(store::DevicePresence&)> fn);

  sio::Namespace& nsp_;
  Deps deps_;
  std::unordered_map<sio::Socket*, Conn> conns_;
  std::unordered_map<std::string, std::shared_ptr<sio::Socket>> devices_;
};

}  // namespace orbia::realtime
