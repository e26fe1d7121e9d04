#include "realtime/commands.h"

#include <boost/asio/post.hpp>

#include "realtime/events.h"
#include "realtime/relay_payload.h"

namespace orbia::realtime {

using sio::json;
using sio::Socket;
using Kind = store::ReceiptOp::Kind;

namespace {

bool is_long_lived(const std::string& comando) { return comando == "update" || comando == "uninstall"; }

}  // namespace

Commands::Commands(RelayCore& core, StaffAuth& staff, ReceiptLog& receipts, Targets& targets,
                   BlockingWorker& worker, boost::asio::io_context& io, ReceiptOptions options)
    : core_(core),
      staff_(staff),
      receipts_(receipts),
      targets_(targets),
      worker_(worker),
      io_(io),
      options_(options) {
  try {
    for (auto& c : receipts_.store().pending_commands(payload::now_ms())) {
      if (auto replaced = queue_.hold(std::move(c)))
        receipts_.record({.kind = Kind::Superseded, .key = *replaced});
    }
  } catch (const std::exception& e) {
    core_.log()("error", json{{"event", "realtime_receipts_failed"},
                              {"error", std::string("reading the commands still waiting: ") + e.what()}});
  }
  receipts_.on_prune([this](std::int64_t now) { queue_.drop_expired(now); });
}

store::StoredCommand Commands::command_for(const std::string& device_id, const std::string& comando,
                                           const store::SessionIdentity& who, bool global, std::int64_t now) {
  const auto ttl = is_long_lived(comando) ? options_.long_ttl : options_.short_ttl;
  return {.key = receipts_.new_key(),
          .device_id = device_id,
          .comando = comando,
          .sent_by = who.username,
          .sent_by_id = who.user_id,
          .global = global,
          .created_ms = now,
          .expires_ms = now + ttl.count() * 1000};
}

void Commands::comando_dispositivo(Socket& s, const json& payload, const RelayCore::Ack& ack) {
  const auto device_id = payload::short_string(payload, "device_id", payload::kMaxIdLength);
  const auto comando = payload::short_string(payload, "comando", payload::kMaxTextLength);
  if (!device_id || !comando) {
    core_.refuse(s, events::kComandoDispositivo, "device_id or comando missing", ack,
                 "Datos no válidos: faltan device_id o comando.");
    return;
  }
  staff_.with_sender(s, payload, events::kComandoDispositivo, StaffAuth::Need::Admin, ack,
                     [this, ack, device_id = *device_id, comando = *comando](
                         Socket& sender, const store::SessionIdentity& who) {
                       const bool delivered =
                           deliver_or_hold(command_for(device_id, comando, who, false, payload::now_ms()));
                       core_.log()("info", json{{"event", "realtime_command"},
                                                {"comando", comando},
                                                {"device_id", device_id},
                                                {"by", who.username},
                                                {"socket", sender.id()},
                                                {"delivered", delivered},
                                                {"held", !delivered}});
                       if (ack) {
                         json answer{{"ok", true}, {"alcanzados", delivered ? 1 : 0}};
                         if (!delivered) answer["pendientes"] = 1;
                         ack(json::array({answer}));
                       }
                     });
}

void Commands::comando_global(Socket& s, const json& payload, const RelayCore::Ack& ack) {
  const auto comando = payload::short_string(payload, "comando", payload::kMaxTextLength);
  if (!comando) {
    core_.refuse(s, events::kComandoGlobal, "comando missing", ack, "Datos no válidos: falta comando.");
    return;
  }
  bool bad = false;
  auto target = targets_.read(s, payload, events::kComandoGlobal, ack, &bad);
  if (bad) return;
  staff_.with_sender(
      s, payload, events::kComandoGlobal, StaffAuth::Need::Admin, ack,
      [this, ack, comando = *comando, target = std::move(target)](Socket& sender,
                                                                  const store::SessionIdentity& who) {
        if (target) {
          targets_.resolve(sender, target, events::kComandoGlobal, ack,
                           [this, ack, comando, who](Socket& sender, const Targets::DeviceSet* devices) {
                             targeted_fanout(sender, comando, who, *devices, ack);
                           });
          return;
        }
        // Machines that are off get it when they come back: ask the store
        // which machines there are, then fan out here.
        std::weak_ptr<Socket> weak = sender.weak_from_this();
        const bool queued = worker_.try_post([this, weak, ack, comando, who] {
          std::vector<std::string> registered;
          try {
            registered = receipts_.store().registered_device_ids();
          } catch (const std::exception& e) {
            core_.log()("error",
                        json{{"event", "realtime_receipts_failed"},
                             {"error", std::string("listing the registered machines: ") + e.what()}});
          }
          boost::asio::post(io_, [this, weak, ack, comando, who, registered = std::move(registered)] {
            auto s = weak.lock();
            if (!s || !s->connected()) return;
            global_fanout(*s, comando, who, registered, ack);
          });
        });
        if (!queued) core_.refuse(sender, events::kComandoGlobal, "store queue full", ack, payload::kOcupado);
      });
}

void Commands::global_fanout(Socket& sender, const std::string& comando, const store::SessionIdentity& who,
                             const std::vector<std::string>& registered, const RelayCore::Ack& ack) {
  const Conn* me = core_.conn(sender);
  const std::string own_device = me ? me->device_id : std::string();
  const auto now = payload::now_ms();
  auto& devices = core_.devices();
  // Not echoed: a global "exit" must not close the sender's own page, nor
  // wait for the sender's machine.
  std::size_t receivers = 0;
  std::vector<Socket*> unbound;
  core_.nsp().for_each([&](Socket& page) {
    if (&page == &sender || !page.connected()) return;
    const Conn* c = core_.conn(page);
    if (!c || c->device_id.empty()) unbound.push_back(&page);
  });
  for (auto& [device_id, socket] : devices) {
    if (device_id == own_device || socket.get() == &sender || !socket->connected()) continue;
    deliver_or_hold(command_for(device_id, comando, who, true, now));
    ++receivers;
  }
  for (Socket* page : unbound) {
    send_command(*page, comando, "*", {});
    ++receivers;
  }
  std::size_t held = 0;
  for (const auto& device_id : registered) {
    if (device_id == own_device || devices.count(device_id)) continue;
    deliver_or_hold(command_for(device_id, comando, who, true, now));
    ++held;
  }
  core_.log()("info", json{{"event", "realtime_command"},
                           {"comando", comando},
                           {"device_id", "*"},
                           {"by", who.username},
                           {"socket", sender.id()},
                           {"receivers", receivers},
                           {"held", held}});
  if (ack) ack(json::array({json{{"ok", true}, {"alcanzados", receivers}, {"pendientes", held}}}));
}

void Commands::targeted_fanout(Socket& sender, const std::string& comando, const store::SessionIdentity& who,
                               const Targets::DeviceSet& devices, const RelayCore::Ack& ack) {
  const Conn* me = core_.conn(sender);
  const std::string own_device = me ? me->device_id : std::string();
  const auto now = payload::now_ms();
  std::size_t receivers = 0;
  std::size_t held = 0;
  for (const auto& device_id : devices) {
    if (device_id == own_device) continue;
    if (deliver_or_hold(command_for(device_id, comando, who, false, now)))
      ++receivers;
    else
      ++held;
  }
  core_.log()("info", json{{"event", "realtime_command"},
                           {"comando", comando},
                           {"device_id", "destino"},
                           {"targeted", devices.size()},
                           {"by", who.username},
                           {"socket", sender.id()},
                           {"receivers", receivers},
                           {"held", held}});
  if (ack) ack(json::array({json{{"ok", true}, {"alcanzados", receivers}, {"pendientes", held}}}));
}

bool Commands::deliver_or_hold(store::StoredCommand cmd) {
  auto& devices = core_.devices();
  auto d = devices.find(cmd.device_id);
  const bool now = d != devices.end() && d->second->connected();
  std::optional<std::string> replaced;
  if (now) {
    cmd.delivered_ms = cmd.created_ms;
    send_command(*d->second, cmd.comando, cmd.device_id, cmd.key);
    replaced = queue_.drop(cmd.device_id);
  } else {
    replaced = queue_.hold(cmd);
  }
  if (replaced) receipts_.record({.kind = Kind::Superseded, .key = *replaced});
  receipts_.record({.kind = Kind::NewCommand, .command = std::move(cmd)});
  return now;
}

void Commands::deliver_held(Socket& s, const std::string& device_id) {
  auto cmd = queue_.take(device_id);
  if (!cmd) return;
  const auto now = payload::now_ms();
  if (cmd->expires_ms <= now) return;  // its state reads "expirado" from the expiry itself
  send_command(s, cmd->comando, device_id, cmd->key);
  receipts_.record({.kind = Kind::Delivered, .key = cmd->key, .at = now});
  core_.log()("info", json{{"event", "realtime_command_delivered_later"},
                           {"comando", cmd->comando},
                           {"device_id", device_id},
                           {"by", cmd->sent_by}});
}

void Commands::send_command(Socket& target, const std::string& comando, const std::string& device_id,
                            const std::string& key) {
  // The workstation answers {ok: true} once it starts acting on the command.
  target.emit_with_ack(events::kEjecutarComando, json::array({json{{"comando", comando}}}),
                       [this, comando, device_id, key, socket = target.id()](json args) {
                         const json answer = args.is_array() && !args.empty() ? args[0] : json(nullptr);
                         core_.log()("info", json{{"event", "realtime_command_ack"},
                                                  {"comando", comando},
                                                  {"device_id", device_id},
                                                  {"socket", socket},
                                                  {"answer", answer}});
                         if (key.empty()) return;  // a page bound to no machine: nothing recorded
                         store::ReceiptOp op{.key = key, .at = payload::now_ms()};
                         if (answer.is_object() && answer.value("ok", false) == true) {
                           op.kind = Kind::Acted;
                         } else {
                           op.kind = Kind::Refused;
                           op.text = answer.is_object() && answer.contains("message") &&
                                             answer["message"].is_string()
                                         ? answer["message"].get<std::string>()
                                         : std::string("Sin respuesta válida del equipo.");
                         }
                         receipts_.record(std::move(op));
                       });
}

}  // namespace orbia::realtime
