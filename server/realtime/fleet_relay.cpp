#include "realtime/fleet_relay.h"

#include <functional>

#include "realtime/events.h"
#include "realtime/relay_payload.h"

namespace orbia::realtime {

using sio::json;
using sio::Socket;

FleetRelay::FleetRelay(sio::Namespace& nsp, Deps deps)
    : core_(nsp, std::move(deps.log), deps.bus, deps.io),
      receipts_(deps.receipts, deps.worker, deps.io, core_.log()),
      presence_(core_, deps.presence, deps.worker, deps.io, deps.presence_timeout),
      staff_(core_, deps.sessions, deps.worker, deps.io),
      targets_(core_, deps.targets, deps.worker, deps.io),
      commands_(core_, staff_, receipts_, targets_, presence_, deps.worker, deps.io, deps.receipt_options),
      broadcasts_(core_, staff_, receipts_, targets_, presence_),
      interventions_(core_, deps.io, deps.presence_timeout),
      snapshots_(core_, staff_, deps.io, deps.snapshot_options) {
  // Which job each event goes to.
  core_.on(events::kRegistrarDispositivo, std::bind_front(&FleetRelay::registrar, this));
  core_.on_own_answers(events::kAutenticarStaff, std::bind_front(&StaffAuth::on_autenticar, &staff_));
  core_.on(events::kComandoDispositivo, std::bind_front(&Commands::comando_dispositivo, &commands_));
  core_.on(events::kComandoGlobal, std::bind_front(&Commands::comando_global, &commands_));
  core_.on(events::kSolicitarIntervencion, std::bind_front(&Interventions::solicitar, &interventions_));
  core_.on(events::kEnviarMensajeGlobal, std::bind_front(&Broadcasts::mensaje_global, &broadcasts_));
  core_.on(events::kNuevoRecordatorio, std::bind_front(&Broadcasts::recordatorio, &broadcasts_));
  core_.on(events::kCapturaDispositivo, std::bind_front(&Snapshots::captura_dispositivo, &snapshots_));
  core_.on(events::kReciboMensaje, std::bind_front(&Broadcasts::recibo_mensaje, &broadcasts_));
}

// A registration concerns three jobs: the binding itself, the commands that
// waited for the machine, and the staff token it may carry.
void FleetRelay::registrar(Socket& s, const json& payload, const RelayCore::Ack& ack) {
  const auto device_id = presence_.bind(s, payload, ack);
  if (!device_id) return;
  commands_.deliver_held(s, *device_id);
  if (auto t = payload.find("token"); t != payload.end() && !t->is_null()) {
    staff_.authenticate(s, *t, RelayCore::Ack{});
  }
  payload::reached(ack, 1);
}

void FleetRelay::release_all() {
  presence_.release_all();
  receipts_.flush_now();
}

}  // namespace orbia::realtime
