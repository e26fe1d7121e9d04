#include "realtime/fleet_relay.h"

#include <boost/asio/post.hpp>

#include "realtime/events.h"

namespace orbia::realtime {

using sio::AckFn;
using sio::json;
using sio::Socket;

namespace {

constexpr std::size_t kMaxIdLength = 128;
constexpr std::size_t kMaxTextLength = 256;
constexpr std::size_t kMaxTokenLength = 512;

// The payload object of an event, or nullptr when the first argument is
// something else.
const json* payload_of(const json& args) {
  if (!args.is_array() || args.empty() || !args[0].is_object()) return nullptr;
  return &args[0];
}

std::optional<std::string> short_string(const json& obj, const char* key, std::size_t max) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty() || s.size() > max) return std::nullopt;
  return s;
}

json field_or_null(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? json(nullptr) : *it;
}

}  // namespace

FleetRelay::FleetRelay(sio::Namespace& nsp, Deps deps) : nsp_(nsp), deps_(std::move(deps)) {
  if (!deps_.log) deps_.log = stderr_log_sink();

  nsp_.on_connection([this](Socket& s) { conns_.emplace(&s, Conn{}); });
  nsp_.on_disconnect([this](Socket& s, std::string_view) { on_disconnect(s); });

  auto on = [this](const char* event, void (FleetRelay::*handler)(Socket&, const json&)) {
    nsp_.on(event, [this, event, handler](Socket& s, json& args, const AckFn&) {
      const json* payload = payload_of(args);
      if (!payload) {
        refuse(s, event, "payload is not an object");
        return;
      }
      (this->*handler)(s, *payload);
    });
  };
  on(events::kRegistrarDispositivo, &FleetRelay::registrar);
  on(events::kComandoDispositivo, &FleetRelay::comando_dispositivo);
  on(events::kComandoGlobal, &FleetRelay::comando_global);
  on(events::kSolicitarIntervencion, &FleetRelay::solicitar_intervencion);
  on(events::kEnviarMensajeGlobal, &FleetRelay::mensaje_global);
  on(events::kNuevoRecordatorio, &FleetRelay::recordatorio);

  nsp_.on(events::kAutenticarStaff, [this](Socket& s, json& args, const AckFn& ack) {
    const json* payload = payload_of(args);
    if (!payload) {
      refuse(s, events::kAutenticarStaff, "payload is not an object");
      return;
    }
    authenticate(s, field_or_null(*payload, "token"), ack);
  });
}

std::size_t FleetRelay::staff_connections() const {
  std::size_t n = 0;
  for (const auto& [s, c] : conns_) n += c.staff ? 1 : 0;
  return n;
}

void FleetRelay::refuse(const Socket& s, const char* event, std::string_view why) {
  deps_.log("warn", json{{"event", "realtime_refused"},
                         {"realtime_event", event},
                         {"socket", s.id()},
                         {"remote", s.remote_address()},
                         {"reason", why}});
}

void FleetRelay::post_presence(std::function<void(store::DevicePresence&)> fn) {
  deps_.worker.post([this, fn = std::move(fn)] {
    try {
      fn(deps_.presence);
    } catch (const std::exception& e) {
      deps_.log("error", json{{"event", "realtime_presence_failed"}, {"error", e.what()}});
    }
  });
}

void FleetRelay::on_disconnect(Socket& s) {
  auto it = conns_.find(&s);
  if (it == conns_.end()) return;
  unbind(s, it->second);
  conns_.erase(it);
}

void FleetRelay::unbind(Socket& s, Conn& c) {
  if (c.device_id.empty()) return;
  auto d = devices_.find(c.device_id);
  // After a takeover the id belongs to the newer connection: leave it be.
  if (d != devices_.end() && d->second.get() == &s) {
    devices_.erase(d);
    post_presence([id = c.device_id](store::DevicePresence& p) { p.device_disconnected(id); });
  }
  c.device_id.clear();
}

void FleetRelay::registrar(Socket& s, const json& payload) {
  auto it = conns_.find(&s);
  if (it == conns_.end()) return;
  const auto device_id = short_string(payload, "device_id", kMaxIdLength);
  if (!device_id) {
    refuse(s, events::kRegistrarDispositivo, "device_id missing or not a short text");
    return;
  }
  const std::string name = short_string(payload, "device_name", kMaxTextLength).value_or("");
  const auto user_code = short_string(payload, "user_code", kMaxTextLength);

  Conn& c = it->second;
  if (c.device_id != *device_id) unbind(s, c);
  c.device_id = *device_id;
  auto& bound = devices_[*device_id];
  if (bound && bound.get() != &s) {
    // A newer connection takes the id over (a reloaded page, say); the
    // older one stays connected but no longer receives this id's commands.
    auto old = conns_.find(bound.get());
    if (old != conns_.end()) old->second.device_id.clear();
  }
  bound = s.shared_from_this();
  post_presence([id = *device_id, name, user_code](store::DevicePresence& p) {
    p.device_connected(id, name,
                       user_code ? std::optional<std::string_view>(*user_code) : std::nullopt);
  });

  if (auto t = payload.find("token"); t != payload.end() && !t->is_null()) {
    authenticate(s, *t, AckFn{});
  }
}

void FleetRelay::authenticate(Socket& s, const json& token, AckFn ack) {
  auto it = conns_.find(&s);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  const auto generation = ++c.auth_generation;
  auto answer = [ack](const std::optional<store::SessionIdentity>& who) {
    if (!ack) return;
    ack(json::array({json{{"staff", who.has_value()},
                          {"role", who ? json(who->role) : json(nullptr)}}}));
  };
  if (token.is_null()) {
    c.staff.reset();  // the page logged out
    answer(std::nullopt);
    return;
  }
  if (!token.is_string() || token.get_ref<const std::string&>().empty() ||
      token.get_ref<const std::string&>().size() > kMaxTokenLength) {
    c.staff.reset();
    refuse(s, events::kAutenticarStaff, "token is not a session token");
    answer(std::nullopt);
    return;
  }
  std::weak_ptr<Socket> weak = s.weak_from_this();
  deps_.worker.post([this, weak, generation, answer, token = token.get<std::string>()] {
    std::optional<store::SessionIdentity> who;
    try {
      who = deps_.sessions.resolve_session(token);
    } catch (const std::exception& e) {
      deps_.log("error", json{{"event", "realtime_session_lookup_failed"}, {"error", e.what()}});
    }
    boost::asio::post(deps_.io, [this, weak, generation, answer, who = std::move(who)] {
      auto s = weak.lock();
      if (!s || !s->connected()) return;
      auto it = conns_.find(s.get());
      if (it == conns_.end() || it->second.auth_generation != generation) return;
      if (who && who->is_staff()) {
        it->second.staff = std::make_unique<store::SessionIdentity>(*who);
        answer(who);
      } else {
        it->second.staff.reset();
        refuse(*s, events::kAutenticarStaff, "invalid or expired session token");
        answer(std::nullopt);
      }
    });
  });
}

void FleetRelay::with_sender(Socket& s, const json& payload, const char* event, Need need,
                             std::function<void(Socket&, const store::SessionIdentity&)> then) {
  const auto token = short_string(payload, "token", kMaxTokenLength);
  if (!token) {
    refuse(s, event, "no session token");
    return;
  }
  std::weak_ptr<Socket> weak = s.weak_from_this();
  deps_.worker.post([this, weak, event, need, then = std::move(then), token = *token]() mutable {
    std::optional<store::SessionIdentity> who;
    try {
      who = deps_.sessions.resolve_session(token);
    } catch (const std::exception& e) {
      deps_.log("error", json{{"event", "realtime_session_lookup_failed"}, {"error", e.what()}});
    }
    boost::asio::post(deps_.io, [this, weak, event, need, then = std::move(then),
                                 who = std::move(who)] {
      auto s = weak.lock();
      if (!s || !s->connected()) return;
      if (!who) {
        refuse(*s, event, "invalid or expired session token");
      } else if (need == Need::Admin && !who->is_admin()) {
        refuse(*s, event, "role " + who->role + " may not send commands");
      } else if (!who->is_staff()) {
        refuse(*s, event, "role " + who->role + " is not staff");
      } else {
        then(*s, *who);
      }
    });
  });
}

void FleetRelay::comando_dispositivo(Socket& s, const json& payload) {
  const auto device_id = short_string(payload, "device_id", kMaxIdLength);
  const auto comando = short_string(payload, "comando", kMaxTextLength);
  if (!device_id || !comando) {
    refuse(s, events::kComandoDispositivo, "device_id or comando missing");
    return;
  }
  with_sender(s, payload, events::kComandoDispositivo, Need::Admin,
              [this, device_id = *device_id, comando = *comando](Socket& sender,
                                                                 const store::SessionIdentity& who) {
                auto d = devices_.find(device_id);
                const bool delivered = d != devices_.end() && d->second->connected();
                if (delivered) d->second->emit(events::kEjecutarComando,
                                               json::array({json{{"comando", comando}}}));
                deps_.log("info", json{{"event", "realtime_command"},
                                       {"comando", comando},
                                       {"device_id", device_id},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"delivered", delivered}});
              });
}

void FleetRelay::comando_global(Socket& s, const json& payload) {
  const auto comando = short_string(payload, "comando", kMaxTextLength);
  if (!comando) {
    refuse(s, events::kComandoGlobal, "comando missing");
    return;
  }
  with_sender(s, payload, events::kComandoGlobal, Need::Admin,
              [this, comando = *comando](Socket& sender, const store::SessionIdentity& who) {
                // Not echoed: a global "exit" must not close the sender's own page.
                nsp_.emit(events::kEjecutarComando, json::array({json{{"comando", comando}}}),
                          &sender);
                deps_.log("info", json{{"event", "realtime_command"},
                                       {"comando", comando},
                                       {"device_id", "*"},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"receivers", nsp_.size() - 1}});
              });
}

void FleetRelay::solicitar_intervencion(Socket& s, const json& payload) {
  json relayed = payload;
  relayed.erase("token");  // never pass a credential on to other pages
  const auto prepared =
      sio::prepare_event(nsp_.name(), events::kNuevaIntervencion, json::array({relayed}));
  std::size_t receivers = 0;
  for (auto& [socket, c] : conns_) {
    if (!c.staff) continue;
    socket->send(prepared);
    ++receivers;
  }
  deps_.log("info", json{{"event", "realtime_intervention"},
                         {"socket", s.id()},
                         {"receivers", receivers}});
}

void FleetRelay::mensaje_global(Socket& s, const json& payload) {
  with_sender(s, payload, events::kEnviarMensajeGlobal, Need::Staff,
              [this, alert = json{{"mensaje", field_or_null(payload, "mensaje")},
                                  {"imagen_url", field_or_null(payload, "imagen_url")},
                                  {"duracion_pantalla",
                                   field_or_null(payload, "duracion_pantalla")}}](
                  Socket& sender, const store::SessionIdentity& who) {
                nsp_.emit(events::kNuevoMensajeGlobal, json::array({alert}));
                deps_.log("info", json{{"event", "realtime_global_message"},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"receivers", nsp_.size()}});
              });
}

void FleetRelay::recordatorio(Socket& s, const json& payload) {
  auto rec = payload.find("recordatorio");
  if (rec == payload.end() || !rec->is_object()) {
    refuse(s, events::kNuevoRecordatorio, "recordatorio missing or not an object");
    return;
  }
  with_sender(s, payload, events::kNuevoRecordatorio, Need::Staff,
              [this, record = *rec](Socket& sender, const store::SessionIdentity& who) {
                nsp_.emit(events::kEventoNuevoRecordatorio, json::array({record}));
                deps_.log("info", json{{"event", "realtime_reminder"},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"receivers", nsp_.size()}});
              });
}

void FleetRelay::release_all() {
  for (auto& [id, socket] : devices_) {
    post_presence([id = id](store::DevicePresence& p) { p.device_disconnected(id); });
  }
  devices_.clear();
  for (auto& [s, c] : conns_) c.device_id.clear();
}

}  // namespace orbia::realtime
