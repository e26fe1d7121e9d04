#pragma once
// The fleet's relay on a Socket.IO namespace: a small core (the namespace
// hookup, the connections and the device ids bound to them, the guarded
// dispatch) and one job per concern, each in its own file:
//   presence.h       registrar_dispositivo, who is online
//   staff_auth.h     autenticar_staff, and the role check of staff events
//   commands.h       comando_dispositivo, comando_global_dispositivos, and
//                    the commands waiting for machines that are off
//   broadcasts.h     enviar_mensaje_global, nuevo_recordatorio, recibo_mensaje
//   targets.h        the workstations a `destino` names
//   interventions.h  solicitar_intervencion
//   snapshots.h      captura_dispositivo, a picture of one widget
// with the receipts they record written in batches (receipt_log.h).
//
// Staff events carry the sender's API session token in an extra `token`
// field; the relay asks the store who it belongs to before acting:
//   comando_dispositivo, comando_global_dispositivos   administrator only
//   captura_dispositivo                                administrator only
//   enviar_mensaje_global, nuevo_recordatorio          any staff member
// Refused events are dropped and logged; the connection stays.
//
// Every event but autenticar_staff is acknowledged when the sender asks for
// it: {ok: true, alcanzados: N} (N = connections it was sent to; with
// several nodes also the machines and staff pages that the other live nodes
// hold, counted again in en_otro_servidor) or {ok: false, message:
// <Spanish text>}. ejecutar_comando goes out with an acknowledgement
// request; the workstation's answer is logged and recorded.
//
// Anyone may connect, so each connection's events are rate-limited, store
// lookups wait in a bounded queue, and presence changes and receipts are
// written in batches, one transaction per short interval.
#include <chrono>
#include <cstddef>

#include <boost/asio/io_context.hpp>

#include "realtime/blocking_worker.h"
#include "realtime/broadcasts.h"
#include "realtime/bus.h"
#include "realtime/commands.h"
#include "realtime/interventions.h"
#include "realtime/log_sink.h"
#include "realtime/presence.h"
#include "realtime/receipt_log.h"
#include "realtime/relay_core.h"
#include "realtime/snapshots.h"
#include "realtime/staff_auth.h"
#include "realtime/targets.h"
#include "socketio/server.h"
#include "store/devices.h"
#include "store/receipts.h"
#include "store/sessions.h"
#include "store/sites.h"

namespace orbia::realtime {

class FleetRelay {
 public:
  struct Deps {
    store::SessionResolver& sessions;
    store::DevicePresence& presence;
    store::DeliveryLog& receipts;
    store::TargetResolver& targets;  // the workstations of a `destino`
    BlockingWorker& worker;          // runs the store calls
    boost::asio::io_context& io;     // the namespace's context, for the answers
    LogSink log;
    Bus& bus;  // the other nodes (a LocalBus alone)
    ReceiptOptions receipt_options = {};
    // Several nodes: how long a silent node's workstations still show online.
    std::chrono::milliseconds presence_timeout{15000};
    SnapshotOptions snapshot_options = {};
  };

  FleetRelay(sio::Namespace& nsp, Deps deps);
  FleetRelay(const FleetRelay&) = delete;
  FleetRelay& operator=(const FleetRelay&) = delete;

  // Devices still bound are reported offline, and what is gathered for the
  // store is written (used at shutdown).
  void release_all();

  std::size_t bound_devices() const { return core_.devices().size(); }
  std::size_t staff_connections() const { return staff_.staff_connections(); }
  std::size_t held_commands() const { return commands_.held(); }

 private:
  void registrar(sio::Socket& s, const sio::json& payload, const RelayCore::Ack& ack);

  RelayCore core_;
  ReceiptLog receipts_;
  Presence presence_;
  StaffAuth staff_;
  Targets targets_;
  Commands commands_;
  Broadcasts broadcasts_;
  Interventions interventions_;
  Snapshots snapshots_;
};

}  // namespace orbia::realtime
