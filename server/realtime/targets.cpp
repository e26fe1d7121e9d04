#include "realtime/targets.h"

#include <boost/asio/post.hpp>

#include "realtime/relay_payload.h"
#include "store/target_json.h"

namespace orbia::realtime {

using sio::json;
using sio::Socket;

namespace {

constexpr const char* kDestinoMalo = "Datos no válidos: destino.";
constexpr const char* kSedeDesconocida = "Una de las sedes elegidas ya no existe; actualiza la lista.";

}  // namespace

Targets::Targets(RelayCore& core, store::TargetResolver& resolver, BlockingWorker& worker,
                 boost::asio::io_context& io)
    : core_(core), resolver_(resolver), worker_(worker), io_(io) {}

std::optional<store::Target> Targets::read(Socket& s, const json& obj, const char* event,
                                           const RelayCore::Ack& ack, bool* bad) {
  *bad = false;
  auto it = obj.find("destino");
  if (it == obj.end() || it->is_null()) return std::nullopt;
  TargetRefusal why = TargetRefusal::None;
  auto t = read_target(*it, &why);
  if (!t) {
    static constexpr const char* kWhy[] = {
        "", "destino is not an object", "destino.sedes is not a list of ids",
        "destino.equipos is not a list of ids", "destino names no site and no workstation"};
    *bad = true;
    core_.refuse(s, event, kWhy[static_cast<int>(why)], ack, kDestinoMalo);
  }
  return t;
}

void Targets::resolve(Socket& s, const std::optional<store::Target>& target, const char* event,
                      RelayCore::Ack ack, Then then) {
  if (!target) {
    then(s, nullptr);
    return;
  }
  // Named workstations alone need no store.
  if (target->sedes.empty()) {
    const DeviceSet devices(target->equipos.begin(), target->equipos.end());
    then(s, &devices);
    return;
  }
  std::weak_ptr<Socket> weak = s.weak_from_this();
  const bool queued = worker_.try_post([this, weak, event, ack, then = std::move(then),
                                        target = *target]() mutable {
    std::optional<std::vector<std::string>> ids;
    bool failed = false;
    try {
      ids = resolver_.target_device_ids(target);
    } catch (const std::exception& e) {
      failed = true;
      core_.log()("error", json{{"event", "realtime_target_failed"},
                                {"error", std::string("listing the workstations of a target: ") + e.what()}});
    }
    boost::asio::post(io_, [this, weak, event, ack, failed, then = std::move(then), ids = std::move(ids)] {
      auto s = weak.lock();
      if (!s || !s->connected()) return;
      if (failed) {
        core_.refuse(*s, event, "target lookup failed", ack, payload::kOcupado);
      } else if (!ids) {
        core_.refuse(*s, event, "destino names an unknown site", ack, kSedeDesconocida);
      } else {
        const DeviceSet devices(ids->begin(), ids->end());
        then(*s, &devices);
      }
    });
  });
  if (!queued) core_.refuse(s, event, "store queue full", ack, payload::kOcupado);
}

}  // namespace orbia::realtime
