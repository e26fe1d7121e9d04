#include "realtime/targets.h"

#include <set>

#include <boost/asio/post.hpp>

#include "realtime/relay_payload.h"

namespace orbia::realtime {

using sio::json;
using sio::Socket;

namespace {

constexpr std::size_t kMaxSites = 1000;
constexpr std::size_t kMaxDevices = 10000;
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
  auto refuse = [&](const char* why) {
    *bad = true;
    core_.refuse(s, event, why, ack, kDestinoMalo);
    return std::nullopt;
  };
  if (!it->is_object()) return refuse("destino is not an object");
  std::set<store::Id> sedes;
  std::set<std::string> equipos;
  if (auto v = it->find("sedes"); v != it->end() && !v->is_null()) {
    if (!v->is_array() || v->size() > kMaxSites) return refuse("destino.sedes is not a short list");
    for (const auto& id : *v) {
      if (!id.is_number_integer() || id.get<std::int64_t>() <= 0) return refuse("destino.sedes has a bad id");
      sedes.insert(id.get<std::int64_t>());
    }
  }
  if (auto v = it->find("equipos"); v != it->end() && !v->is_null()) {
    if (!v->is_array() || v->size() > kMaxDevices) return refuse("destino.equipos is not a short list");
    for (const auto& id : *v) {
      if (!id.is_string() || id.get_ref<const std::string&>().empty() ||
          id.get_ref<const std::string&>().size() > payload::kMaxIdLength)
        return refuse("destino.equipos has a bad id");
      equipos.insert(id.get<std::string>());
    }
  }
  // An object naming nothing would otherwise reach every page by accident.
  if (sedes.empty() && equipos.empty()) return refuse("destino names no site and no workstation");
  store::Target t;
  t.sedes.assign(sedes.begin(), sedes.end());
  t.equipos.assign(equipos.begin(), equipos.end());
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
