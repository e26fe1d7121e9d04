#include "realtime/fleet_relay.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "realtime/events.h"
#include "socketio/random_id.h"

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

// Receipts are written in one batch per interval, and old ones pruned hourly.
constexpr auto kReceiptsInterval = std::chrono::milliseconds(100);
constexpr std::int64_t kPruneEveryMs = 3600LL * 1000;
// An alert is on screen for moments; its receipts are kept for a day's view.
constexpr std::int64_t kAlertReceiptsMs = 24LL * 3600 * 1000;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_long_lived(const std::string& comando) { return comando == "update" || comando == "uninstall"; }

// A reminder id as the API hands it out: a positive whole number, or its text.
std::optional<std::int64_t> reminder_id(const json& v) {
  if (v.is_number_integer() && v.get<std::int64_t>() > 0) return v.get<std::int64_t>();
  if (v.is_string()) {
    const auto& t = v.get_ref<const std::string&>();
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const auto n = std::stoll(t);
    if (n > 0) return n;
  }
  return std::nullopt;
}

}  // namespace

FleetRelay::FleetRelay(sio::Namespace& nsp, Deps deps)
    : nsp_(nsp), deps_(std::move(deps)), presence_timer_(deps_.io), receipts_timer_(deps_.io) {
  if (!deps_.log) deps_.log = stderr_log_sink();
  // Keys of this run: a random prefix, then a counter.
  key_prefix_ = sio::random_id().substr(0, 12);
  if (deps_.receipts) {
    // Commands still waiting from before a restart keep waiting.
    try {
      for (auto& c : deps_.receipts->pending_commands(now_ms())) {
        auto& slot = held_[c.device_id];
        if (!slot.key.empty()) record({.kind = store::ReceiptOp::Kind::Superseded, .key = slot.key});
        slot = std::move(c);
      }
    } catch (const std::exception& e) {
      deps_.log("error", json{{"event", "realtime_receipts_failed"}, {"error", e.what()}});
    }
  }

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
  on(events::kReciboMensaje, &FleetRelay::recibo_mensaje);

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
  deliver_held(s, *device_id);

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

void FleetRelay::send_command(Socket& target, const std::string& comando, const std::string& device_id,
                              const std::string& key) {
  // The workstation answers {ok: true} once it starts acting on the command.
  target.emit_with_ack(events::kEjecutarComando, json::array({json{{"comando", comando}}}),
                       [this, comando, device_id, key, socket = target.id()](json args) {
                         const json answer = args.is_array() && !args.empty() ? args[0] : json(nullptr);
                         deps_.log("info", json{{"event", "realtime_command_ack"},
                                                {"comando", comando},
                                                {"device_id", device_id},
                                                {"socket", socket},
                                                {"answer", answer}});
                         if (key.empty()) return;
                         store::ReceiptOp op{.key = key, .at = now_ms()};
                         if (answer.is_object() && answer.value("ok", false) == true) {
                           op.kind = store::ReceiptOp::Kind::Acted;
                         } else {
                           op.kind = store::ReceiptOp::Kind::Refused;
                           op.text = answer.is_object() && answer.contains("message") && answer["message"].is_string()
                                         ? answer["message"].get<std::string>()
                                         : std::string("Sin respuesta válida del equipo.");
                         }
                         record(std::move(op));
                       });
}

std::string FleetRelay::new_key() { return key_prefix_ + "-" + std::to_string(++key_counter_); }

bool FleetRelay::deliver_or_hold(store::StoredCommand cmd) {
  auto d = devices_.find(cmd.device_id);
  const bool now = d != devices_.end() && d->second->connected();
  if (now) {
    cmd.delivered_ms = cmd.created_ms;
    send_command(*d->second, cmd.comando, cmd.device_id, cmd.key);
  }
  auto h = held_.find(cmd.device_id);
  if (h != held_.end()) {
    // A newer command replaces one still waiting: a machine that was off
    // must not come back to a queue of restarts.
    record({.kind = store::ReceiptOp::Kind::Superseded, .key = h->second.key});
    held_.erase(h);
  }
  if (!now) held_[cmd.device_id] = cmd;
  record({.kind = store::ReceiptOp::Kind::NewCommand, .command = std::move(cmd)});
  return now;
}

void FleetRelay::deliver_held(Socket& s, const std::string& device_id) {
  auto h = held_.find(device_id);
  if (h == held_.end()) return;
  auto cmd = std::move(h->second);
  held_.erase(h);
  const auto now = now_ms();
  if (cmd.expires_ms <= now) return;  // its state reads "expirado" from the expiry itself
  send_command(s, cmd.comando, device_id, cmd.key);
  record({.kind = store::ReceiptOp::Kind::Delivered, .key = cmd.key, .at = now});
  deps_.log("info", json{{"event", "realtime_command_delivered_later"},
                         {"comando", cmd.comando},
                         {"device_id", device_id},
                         {"by", cmd.sent_by}});
}

void FleetRelay::record(store::ReceiptOp op) {
  if (!deps_.receipts) return;
  pending_receipts_.push_back(std::move(op));
  schedule_receipts_flush();
}

void FleetRelay::schedule_receipts_flush() {
  if (receipts_flush_due_) return;
  receipts_flush_due_ = true;
  receipts_timer_.expires_after(kReceiptsInterval);
  receipts_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) flush_receipts();
  });
}

void FleetRelay::flush_receipts() {
  receipts_flush_due_ = false;
  if (!deps_.receipts) return;
  const auto now = now_ms();
  const bool prune = now - last_prune_ms_ >= kPruneEveryMs;
  if (prune) {
    last_prune_ms_ = now;
    for (auto it = held_.begin(); it != held_.end();) {
      it = it->second.expires_ms <= now ? held_.erase(it) : std::next(it);
    }
  }
  if (pending_receipts_.empty() && !prune) return;
  std::vector<store::ReceiptOp> batch;
  batch.swap(pending_receipts_);
  // One batch per interval at most, so this never crowds the queue.
  deps_.worker.post([this, batch = std::move(batch), prune, now] {
    try {
      deps_.receipts->apply_receipts(batch);
      if (prune) deps_.receipts->prune_receipts(now);
    } catch (const std::exception& e) {
      deps_.log("error", json{{"event", "realtime_receipts_failed"}, {"error", e.what()}});
    }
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
                bool delivered = false;
                bool held = false;
                if (deps_.receipts) {
                  const auto now = now_ms();
                  const auto ttl = is_long_lived(comando) ? deps_.receipt_options.long_ttl
                                                          : deps_.receipt_options.short_ttl;
                  delivered = deliver_or_hold({.key = new_key(),
                                               .device_id = device_id,
                                               .comando = comando,
                                               .sent_by = who.username,
                                               .sent_by_id = who.user_id,
                                               .created_ms = now,
                                               .expires_ms = now + ttl.count() * 1000});
                  held = !delivered;
                } else {
                  auto d = devices_.find(device_id);
                  delivered = d != devices_.end() && d->second->connected();
                  if (delivered) send_command(*d->second, comando, device_id);
                }
                deps_.log("info", json{{"event", "realtime_command"},
                                       {"comando", comando},
                                       {"device_id", device_id},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"delivered", delivered},
                                       {"held", held}});
                if (ack) {
                  json answer{{"ok", true}, {"alcanzados", delivered ? 1 : 0}};
                  if (held) answer["pendientes"] = 1;
                  ack(json::array({answer}));
                }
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
                if (deps_.receipts) {
                  // Machines that are off get it when they come back: ask the
                  // store which machines there are, then fan out here.
                  std::weak_ptr<Socket> weak = sender.weak_from_this();
                  const bool queued = deps_.worker.try_post([this, weak, ack, comando, who] {
                    std::vector<std::string> registered;
                    try {
                      registered = deps_.receipts->registered_device_ids();
                    } catch (const std::exception& e) {
                      deps_.log("error", json{{"event", "realtime_receipts_failed"}, {"error", e.what()}});
                    }
                    boost::asio::post(deps_.io, [this, weak, ack, comando, who, registered = std::move(registered)] {
                      auto s = weak.lock();
                      if (!s || !s->connected()) return;
                      global_fanout(*s, comando, who, registered, ack);
                    });
                  });
                  if (!queued) refuse(sender, events::kComandoGlobal, "store queue full", ack, kOcupado);
                  return;
                }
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

void FleetRelay::global_fanout(Socket& sender, const std::string& comando, const store::SessionIdentity& who,
                               const std::vector<std::string>& registered, const Ack& ack) {
  auto me = conns_.find(&sender);
  const std::string own_device = me != conns_.end() ? me->second.device_id : std::string();
  const auto now = now_ms();
  const auto ttl = is_long_lived(comando) ? deps_.receipt_options.long_ttl : deps_.receipt_options.short_ttl;
  auto command_for = [&](const std::string& device_id) {
    return store::StoredCommand{.key = new_key(),
                                .device_id = device_id,
                                .comando = comando,
                                .sent_by = who.username,
                                .sent_by_id = who.user_id,
                                .global = true,
                                .created_ms = now,
                                .expires_ms = now + ttl.count() * 1000};
  };
  // Not echoed: a global "exit" must not close the sender's own page, nor
  // wait for the sender's machine.
  std::size_t receivers = 0;
  std::vector<Socket*> unbound;
  nsp_.for_each([&](Socket& page) {
    if (&page == &sender || !page.connected()) return;
    auto c = conns_.find(&page);
    if (c == conns_.end() || c->second.device_id.empty()) unbound.push_back(&page);
  });
  for (auto& [device_id, socket] : devices_) {
    if (device_id == own_device || socket.get() == &sender || !socket->connected()) continue;
    deliver_or_hold(command_for(device_id));
    ++receivers;
  }
  for (Socket* page : unbound) {
    send_command(*page, comando, "*");
    ++receivers;
  }
  std::size_t held = 0;
  for (const auto& device_id : registered) {
    if (device_id == own_device || devices_.count(device_id)) continue;
    deliver_or_hold(command_for(device_id));
    ++held;
  }
  deps_.log("info", json{{"event", "realtime_command"},
                         {"comando", comando},
                         {"device_id", "*"},
                         {"by", who.username},
                         {"socket", sender.id()},
                         {"receivers", receivers},
                         {"held", held}});
  if (ack) ack(json::array({json{{"ok", true}, {"alcanzados", receivers}, {"pendientes", held}}}));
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
                  Socket& sender, const store::SessionIdentity& who) mutable {
                std::string id;
                // With receipts the alert is named, so workstations can report on it.
                if (deps_.receipts) alert["id"] = id = new_key();
                nsp_.emit(events::kNuevoMensajeGlobal, json::array({alert}));
                if (deps_.receipts) {
                  const auto now = now_ms();
                  const auto key = store::alert_message_key(id);
                  record({.kind = store::ReceiptOp::Kind::NewMessage,
                          .key = key,
                          .text = alert["mensaje"].is_string() ? alert["mensaje"].get<std::string>() : std::string(),
                          .at = now,
                          .expires = now + kAlertReceiptsMs,
                          .sender_id = who.user_id});
                  store::ReceiptOp to{.kind = store::ReceiptOp::Kind::Recipients, .key = key};
                  to.devices.reserve(devices_.size());
                  for (const auto& [device_id, socket] : devices_) to.devices.push_back(device_id);
                  record(std::move(to));
                }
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
              [this, ack, reminder = *rec](Socket& sender, const store::SessionIdentity& who) {
                nsp_.emit(events::kEventoNuevoRecordatorio, json::array({reminder}));
                if (auto id = reminder_id(field_or_null(reminder, "id")); id && deps_.receipts) {
                  store::ReceiptOp to{.kind = store::ReceiptOp::Kind::Recipients,
                                      .key = store::reminder_message_key(*id)};
                  to.devices.reserve(devices_.size());
                  for (const auto& [device_id, socket] : devices_) to.devices.push_back(device_id);
                  record(std::move(to));
                }
                deps_.log("info", json{{"event", "realtime_reminder"},
                                       {"by", who.username},
                                       {"socket", sender.id()},
                                       {"receivers", nsp_.size()}});
                reached(ack, nsp_.size());
              });
}

void FleetRelay::recibo_mensaje(Socket& s, const json& payload, const Ack& ack) {
  auto it = conns_.find(&s);
  if (it == conns_.end()) return;
  if (!deps_.receipts) {
    refuse(s, events::kReciboMensaje, "receipts are off", ack, "Este servidor no registra recibos.");
    return;
  }
  // The report counts for the machine this connection registered as, never
  // for one it names.
  const std::string& device_id = it->second.device_id;
  if (device_id.empty()) {
    refuse(s, events::kReciboMensaje, "connection not bound to a device", ack,
           "Datos no válidos: este equipo no está registrado.");
    return;
  }
  const auto tipo = short_string(payload, "tipo", 20);
  const auto estado = short_string(payload, "estado", 20);
  const json id = field_or_null(payload, "id");
  std::string key;
  if (tipo == "alerta" && id.is_string() && !id.get_ref<const std::string&>().empty() &&
      id.get_ref<const std::string&>().size() <= kMaxIdLength) {
    key = store::alert_message_key(id.get<std::string>());
  } else if (auto n = reminder_id(id); tipo == "recordatorio" && n) {
    key = store::reminder_message_key(*n);
  }
  if (key.empty() || (estado != "mostrado" && estado != "leido")) {
    refuse(s, events::kReciboMensaje, "tipo, id or estado not valid", ack,
           "Datos no válidos: tipo, id o estado.");
    return;
  }
  record({.kind = estado == "leido" ? store::ReceiptOp::Kind::Read : store::ReceiptOp::Kind::Shown,
          .key = key,
          .at = now_ms(),
          .device_id = device_id});
  reached(ack, 1);
}

void FleetRelay::release_all() {
  for (auto& [id, socket] : devices_) note_disconnected(id);
  devices_.clear();
  for (auto& [s, c] : conns_) c.device_id.clear();
  presence_timer_.cancel();
  flush_presence();
  receipts_timer_.cancel();
  flush_receipts();
}

}  // namespace orbia::realtime
