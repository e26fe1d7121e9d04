#include "realtime/fleet_relay.h"

#include <algorithm>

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

// A page sends a handful of events per session change; a burst of this many
// and a steady this-many per second leave every real use untouched.
constexpr double kEventBurst = 60;
constexpr double kEventsPerSecond = 30;
// Presence changes within this interval go to the store in one transaction.
constexpr auto kPresenceInterval = std::chrono::milliseconds(100);

constexpr const char* kSinPermiso = "Sesión no válida o sin permiso.";
constexpr const char* kOcupado = "El servidor en tiempo real está ocupado; inténtalo de nuevo en unos segundos.";
constexpr const char* kDemasiados = "Demasiados eventos seguidos; espera un momento.";
constexpr const char* kNoObjeto = "Datos no válidos: se esperaba un objeto.";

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

void reached(const AckFn& ack, std::size_t n) {
  if (ack) ack(json::array({json{{"ok", true}, {"alcanzados", n}}}));
}

}  // namespace

FleetRelay::FleetRelay(sio::Namespace& nsp, Deps deps)
    : nsp_(nsp), deps_(std::move(deps)), presence_timer_(deps_.io) {
  if (!deps_.log) deps_.log = stderr_log_sink();

  nsp_.on_connection([this](Socket& s) {
    Conn c;
    c.allowance = kEventBurst;
    c.refilled = std::chrono::steady_clock::now();
    conns_.emplace(&s, std::move(c));
  });
  nsp_.on_disconnect([this](Socket& s, std::string_view) { on_disconnect(s); });

  auto on = [this](const char* event, void (FleetRelay::*handler)(Socket&, const json&, const Ack&)) {
    nsp_.on(event, [this, event, handler](Socket& s, json& args, const AckFn& ack) {
      if (!admit(s, event)) {
        refuse(s, event, {}, ack, kDemasiados);
        return;
      }
      const json* payload = payload_of(args);
      if (!payload) {
        refuse(s, event, "payload is not an object", ack, kNoObjeto);
        return;
      }
      (this->*handler)(s, *payload, ack);
    });
  };
  on(events::kRegistrarDispositivo, &FleetRelay::registrar);
  on(events::kComandoDispositivo, &FleetRelay::comando_dispositivo);
  on(events::kComandoGlobal, &FleetRelay::comando_global);
  on(events::kSolicitarIntervencion, &FleetRelay::solicitar_intervencion);
  on(events::kEnviarMensajeGlobal, &FleetRelay::mensaje_global);
  on(events::kNuevoRecordatorio, &FleetRelay::recordatorio);

  nsp_.on(events::kAutenticarStaff, [this](Socket& s, json& args, const AckFn& ack) {
    const json* payload = admit(s, events::kAutenticarStaff) ? payload_of(args) : nullptr;
    if (!payload) {
      refuse(s, events::kAutenticarStaff, "payload is not an object or too many events");
      // The answer keeps its shape: the page reads `staff` from every one.
      if (ack) ack(json::array({json{{"staff", false}, {"role", nullptr}}}));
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

bool FleetRelay::admit(Socket& s, const char* event) {
  auto it = conns_.find(&s);
  if (it == conns_.end()) return false;
  Conn& c = it->second;
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - c.refilled).count();
  c.refilled = now;
  c.allowance = std::min(kEventBurst, c.allowance + elapsed * kEventsPerSecond);
  if (c.allowance >= 1) {
    c.allowance -= 1;
    return true;
  }
  // One line per thousand refusals: a flood must not turn into a log flood.
  if (c.dropped++ % 1000 == 0) {
    deps_.log("warn", json{{"event", "realtime_refused"},
                           {"realtime_event", event},
                           {"socket", s.id()},
                           {"remote", s.remote_address()},
                           {"reason", "too many events"},
                           {"dropped", c.dropped}});
  }
  return false;
}

void FleetRelay::refuse(const Socket& s, const char* event, std::string_view why, const Ack& ack,
                        std::string_view message) {
  if (!why.empty()) {
    deps_.log("warn", json{{"event", "realtime_refused"},
                           {"realtime_event", event},
                           {"socket", s.id()},
                           {"remote", s.remote_address()},
                           {"reason", why}});
  }
  if (ack && !message.empty()) ack(json::array({json{{"ok", false}, {"message", message}}}));
}

void FleetRelay::note_connected(const std::string& id, const std::string& name,
                                std::optional<std::string> user_code) {
  auto& c = pending_presence_[id];
  c.device_id = id;
  c.device_name = name;
  c.user_code = std::move(user_code);
  c.online = true;
  schedule_presence_flush();
}

void FleetRelay::note_disconnected(const std::string& id) {
  auto& c = pending_presence_[id];
  c.device_id = id;
  c.online = false;
  schedule_presence_flush();
}

void FleetRelay::schedule_presence_flush() {
  if (presence_flush_due_) return;
  presence_flush_due_ = true;
  presence_timer_.expires_after(kPresenceInterval);
  presence_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) flush_presence();
  });
}

void FleetRelay::flush_presence() {
  presence_flush_due_ = false;
  if (pending_presence_.empty()) return;
  std::vector<store::DevicePresence::Change> batch;
  batch.reserve(pending_presence_.size());
  for (auto& [id, c] : pending_presence_) batch.push_back(std::move(c));
  pending_presence_.clear();
  // At most one batch per interval, so this never crowds the queue.
  deps_.worker.post([this, batch = std::move(batch)] {
    try {
      deps_.presence.apply_presence(batch);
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
    note_disconnected(c.device_id);
  }
  c.device_id.clear();
}

void FleetRelay::registrar(Socket& s, const json& payload, const Ack& ack) {
  auto it = conns_.find(&s);
  if (it == conns_.end()) return;
  const auto device_id = short_string(payload, "device_id", kMaxIdLength);
  if (!device_id) {
    refuse(s, events::kRegistrarDispositivo, "device_id missing or not a short text", ack,
           "Datos no válidos: falta device_id.");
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
  note_connected(*device_id, name, user_code);

  if (auto t = payload.find("token"); t != payload.end() && !t->is_null()) {
    authenticate(s, *t, AckFn{});
  }
  reached(ack, 1);
}

void FleetRelay::authenticate(Socket& s, const json& token, Ack ack) {
  auto answer = [ack](const std::optional<store::SessionIdentity>& who) {
    if (!ack) return;
    ack(json::array({json{{"staff", who.has_value()},
                          {"role", who ? json(who->role) : json(nullptr)}}}));
  };
  // Every request, a withdrawal or a malformed token included, takes the
  // same way through the worker and back, so they are applied and answered
  // in the order they were sent, each one.
  std::optional<std::string> lookup;
  bool malformed = false;
  if (!token.is_null()) {
    if (token.is_string() && !token.get_ref<const std::string&>().empty() &&
        token.get_ref<const std::string&>().size() <= kMaxTokenLength) {
      lookup = token.get<std::string>();
    } else {
      malformed = true;
    }
  }
  std::weak_ptr<Socket> weak = s.weak_from_this();
  const bool queued = deps_.worker.try_post([this, weak, answer, malformed, lookup = std::move(lookup)] {
    std::optional<store::SessionIdentity> who;
    if (lookup) {
      try {
        who = deps_.sessions.resolve_session(*lookup);
      } catch (const std::exception& e) {
        deps_.log("error", json{{"event", "realtime_session_lookup_failed"}, {"error", e.what()}});
      }
    }
    boost::asio::post(deps_.io, [this, weak, answer, malformed, withdrawn = !lookup && !malformed,
                                 who = std::move(who)] {
      auto s = weak.lock();
      if (!s || !s->connected()) return;
      auto it = conns_.find(s.get());
      if (it == conns_.end()) return;
      if (who && who->is_staff()) {
        it->second.staff = std::make_unique<store::SessionIdentity>(*who);
        answer(who);
        return;
      }
      it->second.staff.reset();  // withdrawn (the page logged out) or refused
      if (!withdrawn) {
        refuse(*s, events::kAutenticarStaff,
               malformed ? "token is not a session token" : "invalid or expired session token");
      }
      answer(std::nullopt);
    });
  });
  if (!queued) {
    refuse(s, events::kAutenticarStaff, "store queue full");
    answer(std::nullopt);
  }
}

void FleetRelay::with_sender(Socket& s, const json& payload, const char* event, Need need, Ack ack,
                             std::function<void(Socket&, const store::SessionIdentity&)> then) {
  const auto token = short_string(payload, "token", kMaxTokenLength);
  if (!token) {
    refuse(s, event, "no session token", ack, kSinPermiso);
    return;
  }
  std::weak_ptr<Socket> weak = s.weak_from_this();
  const bool queued = deps_.worker.try_post([this, weak, event, need, ack, then = std::move(then),
                                             token = *token]() mutable {
    std::optional<store::SessionIdentity> who;
    try {
      who = deps_.sessions.resolve_session(token);
    } catch (const std::exception& e) {
      deps_.log("error", json{{"event", "realtime_session_lookup_failed"}, {"error", e.what()}});
    }
    boost::asio::post(deps_.io, [this, weak, event, need, ack, then = std::move(then),
                                 who = std::move(who)] {
      auto s = weak.lock();
      if (!s || !s->connected()) return;
      if (!who) {
        refuse(*s, event, "invalid or expired session token", ack, kSinPermiso);
      } else if (need == Need::Admin && !who->is_admin()) {
        refuse(*s, event, "role " + who->role + " may not send commands", ack, kSinPermiso);
      } else if (!who->is_staff()) {
        refuse(*s, event, "role " + who->role + " is not staff", ack, kSinPermiso);
      } else {
        then(*s, *who);
      }
    });
  });
  if (!queued) refuse(s, event, "store queue full", ack, kOcupado);
}

void FleetRelay::send_command(Socket& target, const std::string& comando, const std::string& device_id) {
  // The workstation answers {ok: true} once it starts acting on the command.
  target.emit_with_ack(events::kEjecutarComando, json::array({json{{"comando", comando}}}),
                       [log = deps_.log, comando, device_id, socket = target.id()](json args) {
                         log("info", json{{"event", "realtime_command_ack"},
                                          {"comando", comando},
                                          {"device_id", device_id},
                                          {"socket", socket},
                                          {"answer", args.is_array() && !args.empty() ? args[0] : json(nullptr)}});
                       });
}

void FleetRelay::comando_dispositivo(Socket& s, const json& payload, const Ack& ack) {
  const auto device_id = short_string(payload, "device_id", kMaxIdLength);
  const auto comando = short_string(payload, "comando", kMaxTextLength);
  if (!device_id || !comando) {
    refuse(s, events::kComandoDispositivo, "device_id or comando missing", ack,
           "Datos no válidos: faltan device_id o comando.");
    return;
  }
  with_sender(s, payload, events::kComandoDispositivo, Need::Admin, ack,
              [this, ack, device_id = *device_id, comando = *comando](Socket& sender,
                                                                      const store::SessionIdentity& who) {
                auto d = devices_.find(device_id);
                const bool delivered = d != devices_.end() && d->second->connected();
                if (delivered) send_command(*d->second, comando, device_id);
                deps_.log("info", json{{"event", "realtime_command"},
                                       {"comando", comando},
                                       {"device_id", device_id},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"delivered", delivered}});
                reached(ack, delivered ? 1 : 0);
              });
}

void FleetRelay::comando_global(Socket& s, const json& payload, const Ack& ack) {
  const auto comando = short_string(payload, "comando", kMaxTextLength);
  if (!comando) {
    refuse(s, events::kComandoGlobal, "comando missing", ack, "Datos no válidos: falta comando.");
    return;
  }
  with_sender(s, payload, events::kComandoGlobal, Need::Admin, ack,
              [this, ack, comando = *comando](Socket& sender, const store::SessionIdentity& who) {
                // Not echoed: a global "exit" must not close the sender's own page.
                std::size_t receivers = 0;
                nsp_.for_each([&](Socket& page) {
                  if (&page == &sender || !page.connected()) return;
                  auto c = conns_.find(&page);
                  send_command(page, comando, c != conns_.end() && !c->second.device_id.empty()
                                                  ? c->second.device_id
                                                  : std::string("*"));
                  ++receivers;
                });
                deps_.log("info", json{{"event", "realtime_command"},
                                       {"comando", comando},
                                       {"device_id", "*"},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"receivers", receivers}});
                reached(ack, receivers);
              });
}

void FleetRelay::solicitar_intervencion(Socket& s, const json& payload, const Ack& ack) {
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
  reached(ack, receivers);
}

void FleetRelay::mensaje_global(Socket& s, const json& payload, const Ack& ack) {
  with_sender(s, payload, events::kEnviarMensajeGlobal, Need::Staff, ack,
              [this, ack, alert = json{{"mensaje", field_or_null(payload, "mensaje")},
                                       {"imagen_url", field_or_null(payload, "imagen_url")},
                                       {"duracion_pantalla",
                                        field_or_null(payload, "duracion_pantalla")}}](
                  Socket& sender, const store::SessionIdentity& who) {
                nsp_.emit(events::kNuevoMensajeGlobal, json::array({alert}));
                deps_.log("info", json{{"event", "realtime_global_message"},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"receivers", nsp_.size()}});
                reached(ack, nsp_.size());
              });
}

void FleetRelay::recordatorio(Socket& s, const json& payload, const Ack& ack) {
  auto rec = payload.find("recordatorio");
  if (rec == payload.end() || !rec->is_object()) {
    refuse(s, events::kNuevoRecordatorio, "recordatorio missing or not an object", ack,
           "Datos no válidos: falta el recordatorio.");
    return;
  }
  with_sender(s, payload, events::kNuevoRecordatorio, Need::Staff, ack,
              [this, ack, record = *rec](Socket& sender, const store::SessionIdentity& who) {
                nsp_.emit(events::kEventoNuevoRecordatorio, json::array({record}));
                deps_.log("info", json{{"event", "realtime_reminder"},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"receivers", nsp_.size()}});
                reached(ack, nsp_.size());
              });
}

void FleetRelay::release_all() {
  for (auto& [id, socket] : devices_) note_disconnected(id);
  devices_.clear();
  for (auto& [s, c] : conns_) c.device_id.clear();
  presence_timer_.cancel();
  flush_presence();
}

}  // namespace orbia::realtime
