#include "realtime/interventions.h"

#include "realtime/events.h"
#include "realtime/relay_payload.h"

namespace orbia::realtime {

using sio::json;

Interventions::Interventions(RelayCore& core, boost::asio::io_context& io,
                             std::chrono::milliseconds presence_timeout)
    : core_(core), timeout_(presence_timeout), timer_(io) {
  // A request that reached another node: the staff pages here see it too.
  core_.on_bus(topics::kToStaff, [this](const json& body) {
    if (body.value("event", "") != events::kNuevaIntervencion || !body.contains("payload")) return;
    to_staff(body["payload"]);
  });
  if (!core_.bus().shared()) return;
  core_.on_bus(topics::kStaffPages, [this](const json& body) {
    const auto node = body.value("node", "");
    const auto n = body.value("staff_pages", std::int64_t{-1});
    if (node.empty() || n < 0) return;
    others_[node] = {static_cast<std::size_t>(n), std::chrono::steady_clock::now()};
  });
  announce();
}

void Interventions::announce() {
  std::size_t n = 0;
  for (const auto& [socket, c] : core_.conns()) n += c.staff ? 1 : 0;
  core_.bus().publish(topics::kStaffPages, json{{"node", core_.bus().instance()}, {"staff_pages", n}});
  // Each run of a node has a name of its own: those that stopped telling are gone.
  const auto live_since = std::chrono::steady_clock::now() - timeout_;
  std::erase_if(others_, [&](const auto& heard) { return heard.second.at < live_since; });
  timer_.expires_after(timeout_ / 3);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) announce();
  });
}

std::size_t Interventions::staff_elsewhere() const {
  const auto live_since = std::chrono::steady_clock::now() - timeout_;
  std::size_t n = 0;
  for (const auto& [node, heard] : others_)
    if (heard.at >= live_since) n += heard.staff_pages;
  return n;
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
  if (!ack) return;
  json answer{{"ok", true}, {"alcanzados", receivers}};
  if (core_.bus().shared()) payload::add_reached_elsewhere(answer, staff_elsewhere());
  ack(json::array({answer}));
}

}  // namespace orbia::realtime
