#include "realtime/interventions.h"

#include "realtime/events.h"
#include "realtime/relay_payload.h"

namespace orbia::realtime {

using sio::json;

Interventions::Interventions(RelayCore& core) : core_(core) {
  // A request that reached another node: the staff pages here see it too.
  core_.on_bus(topics::kToStaff, [this](const json& body) {
    if (body.value("event", "") != events::kNuevaIntervencion || !body.contains("payload")) return;
    to_staff(body["payload"]);
  });
}

std::size_t Interventions::to_staff(const json& relayed) {
  const auto prepared =
      sio::prepare_event(core_.nsp().name(), events::kNuevaIntervencion, json::array({relayed}));
  std::size_t receivers = 0;
  for (auto& [socket, c] : core_.conns()) {
    if (!c.staff) continue;
    socket->send(prepared);
    ++receivers;
  }
  return receivers;
}

void Interventions::solicitar(sio::Socket& s, const json& payload, const RelayCore::Ack& ack) {
  json relayed = payload;
  relayed.erase("token");  // never pass a credential on to other pages
  const auto receivers = to_staff(relayed);
  core_.bus().publish(topics::kToStaff, json{{"event", events::kNuevaIntervencion}, {"payload", relayed}});
  core_.log()("info", json{{"event", "realtime_intervention"}, {"socket", s.id()}, {"receivers", receivers}});
  payload::reached(ack, receivers);
}

}  // namespace orbia::realtime
