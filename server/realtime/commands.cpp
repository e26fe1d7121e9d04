#include "realtime/commands.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <chrono>

#include "common/metrics.h"

#include "realtime/acceptance.h"
#include "realtime/events.h"
#include "realtime/relay_payload.h"

namespace orbia::realtime {

using sio::json;
using sio::Socket;
using Kind = store::ReceiptOp::Kind;

namespace {

bool is_long_lived(const std::string& comando) { return comando == "update" || comando == "uninstall"; }

// Registrations within this interval claim their waiting commands together.
constexpr auto kClaimInterval = std::chrono::milliseconds(100);

}  // namespace

Commands::Commands(RelayCore& core, StaffAuth& staff, ReceiptLog& receipts, Targets& targets,
                   Presence& presence, BlockingWorker& worker, boost::asio::io_context& io,
                   ReceiptOptions options)
    : core_(core),
      staff_(staff),
      receipts_(receipts),
      targets_(targets),
      presence_(presence),
      worker_(worker),
      io_(io),
      options_(options),
      shared_(core.bus().shared()),
      claim_timer_(io, kClaimInterval, core.log(), "realtime_receipts_failed", [this] { claim_wanted(); }) {
  if (shared_) {
    // Another node recorded a command for a machine that may be bound here.
    core_.on_bus(topics::kCommandsWaiting, [this](const json& body) {
      if (auto id = body.find("device_id"); id != body.end() && id->is_string()) {
        if (core_.devices().count(id->get<std::string>())) want_claim(id->get<std::string>());
        return;
      }
      if (auto ids = body.find("device_ids"); ids != body.end() && ids->is_array()) {
        for (const auto& id : *ids)
          if (id.is_string() && core_.devices().count(id.get<std::string>()))
            want_claim(id.get<std::string>());
        return;
      }
      if (auto comando = body.find("global"); comando != body.end() && comando->is_string()) {
        // Pages bound to no machine get a global command as it is, as on the sender's node.
        core_.nsp().for_each([&](Socket& page) {
          const Conn* c = core_.conn(page);
          if (page.connected() && (!c || c->device_id.empty()))
            send_command(page, comando->get<std::string>(), "*", {});
        });
        claim_for_bound();
      }
    });
    // Messages may have been missed during the outage: look in the store.
    core_.on_bus_gap([this] { claim_for_bound(); });
  } else {
    try {
      for (auto& c : receipts_.store().pending_commands(payload::now_ms())) {
        if (auto replaced = queue_.hold(std::move(c)))
          receipts_.record({.kind = Kind::Superseded, .key = *replaced});
      }
    } catch (const std::exception& e) {
      core_.log()("error", json{{"event", "realtime_receipts_failed"},
                                {"error", std::string("reading the commands still waiting: ") + e.what()}});
    }
  }
  note_queue_length();
  receipts_.on_prune([this](std::int64_t now) {
    queue_.drop_expired(now);
    note_queue_length();
  });
}

void Commands::audit(const Socket& sender, const store::SessionIdentity& who, const char* action,
                     const std::string& target, const std::string& comando) {
  // In the same batch as the command's own record, so both are written in
  // one transaction.
  receipts_.record({.kind = Kind::Audit,
                    .audit = {.at = payload::now_ms() / 1000,
                              .user_id = who.user_id,
                              .username = who.username,
                              .action = action,
                              .target = target,
                              .detail = comando,
                              .address = sender.remote_address()}});
}

void Commands::note_queue_length() {
  metrics::global().offline_commands.store(static_cast<std::int64_t>(queue_.size()),
                                           std::memory_order_relaxed);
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
                       audit(sender, who, "comando", device_id, comando);
                       core_.log()("info", json{{"event", "realtime_command"},
                                                {"comando", comando},
                                                {"device_id", device_id},
                                                {"by", who.username},
                                                {"socket", sender.id()},
                                                {"delivered", delivered},
                                                {"held", !delivered}});
                       json answer{{"ok", true}, {"alcanzados", delivered ? 1 : 0}};
                       if (!delivered) answer["pendientes"] = 1;
                       answer_when_written(
                           ack, std::move(answer),
                           shared_ && !delivered ? json{{"device_id", device_id}} : json(),
                           delivered ? std::vector<std::string>{} : std::vector<std::string>{device_id});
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
  const auto began = std::chrono::steady_clock::now();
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
  std::vector<std::string> held;
  for (const auto& device_id : registered) {
    if (device_id == own_device || devices.count(device_id)) continue;
    deliver_or_hold(command_for(device_id, comando, who, true, now));
    held.push_back(device_id);
  }
  metrics::global().broadcast_fanout.observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  audit(sender, who, "comando_global", "*", comando);
  core_.log()("info", json{{"event", "realtime_command"},
                           {"comando", comando},
                           {"device_id", "*"},
                           {"by", who.username},
                           {"socket", sender.id()},
                           {"receivers", receivers},
                           {"held", held.size()}});
  json answer{{"ok", true}, {"alcanzados", receivers}, {"pendientes", held.size()}};
  answer_when_written(ack, std::move(answer), shared_ ? json{{"global", comando}} : json(), std::move(held));
}

void Commands::answer_when_written(const RelayCore::Ack& ack, json answer, json tell,
                                   std::vector<std::string> held) {
  // The store is asked while the batch waits to be written, so the answer
  // leaves no later than it did.
  Acceptance acceptance(ack, std::move(answer));
  if (shared_ && !held.empty()) acceptance.add_elsewhere(presence_, std::move(held));
  acceptance.wait_written(receipts_, [this, tell = std::move(tell)](bool written) {
    if (written && !tell.is_null()) core_.bus().publish(topics::kCommandsWaiting, tell);
  });
  acceptance.send();
}

void Commands::claim_for_bound() {
  for (const auto& id : core_.bound_device_ids()) want_claim(id);
}

void Commands::want_claim(const std::string& device_id) {
  to_claim_.push_back(device_id);
  claim_timer_.arm();
}

void Commands::claim_wanted() {
  if (to_claim_.empty()) return;
  std::vector<std::string> ids;
  ids.swap(to_claim_);
  // One claim per interval at most, so this never crowds the queue.
  worker_.post([this, ids = std::move(ids)]() mutable {
    std::vector<store::StoredCommand> claimed;
    const auto now = payload::now_ms();
    try {
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      for (const auto& id : ids)
        if (auto c = receipts_.store().claim_held_command(id, now)) claimed.push_back(std::move(*c));
    } catch (const std::exception& e) {
      core_.log()("error", json{{"event", "realtime_receipts_failed"},
                                {"error", std::string("claiming the commands waiting: ") + e.what()}});
    }
    if (claimed.empty()) return;
    boost::asio::post(
        io_, [this, claimed = std::move(claimed)]() mutable { deliver_claimed(std::move(claimed)); });
  });
}

void Commands::deliver_claimed(std::vector<store::StoredCommand> claimed) {
  for (auto& cmd : claimed) {
    auto d = core_.devices().find(cmd.device_id);
    if (d == core_.devices().end() || !d->second->connected()) {
      // The machine left (maybe for another node) between the claim and now:
      // the command waits again, and whoever holds the machine is told.
      receipts_.record({.kind = Kind::Returned, .key = cmd.key});
      receipts_.when_written([this, device_id = cmd.device_id](bool written) {
        if (written) core_.bus().publish(topics::kCommandsWaiting, json{{"device_id", device_id}});
      });
      continue;
    }
    send_command(*d->second, cmd.comando, cmd.device_id, cmd.key);
    core_.log()("info", json{{"event", "realtime_command_delivered_later"},
                             {"comando", cmd.comando},
                             {"device_id", cmd.device_id},
                             {"by", cmd.sent_by}});
  }
}

void Commands::targeted_fanout(Socket& sender, const std::string& comando, const store::SessionIdentity& who,
                               const Targets::DeviceSet& devices, const RelayCore::Ack& ack) {
  const auto began = std::chrono::steady_clock::now();
  const Conn* me = core_.conn(sender);
  const std::string own_device = me ? me->device_id : std::string();
  const auto now = payload::now_ms();
  std::size_t receivers = 0;
  std::vector<std::string> held;
  for (const auto& device_id : devices) {
    if (device_id == own_device) continue;
    if (deliver_or_hold(command_for(device_id, comando, who, false, now)))
      ++receivers;
    else
      held.push_back(device_id);
  }
  metrics::global().broadcast_fanout.observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  audit(sender, who, "comando_destino", payload::machines_text(devices.size()), comando);
  core_.log()("info", json{{"event", "realtime_command"},
                           {"comando", comando},
                           {"device_id", "destino"},
                           {"targeted", devices.size()},
                           {"by", who.username},
                           {"socket", sender.id()},
                           {"receivers", receivers},
                           {"held", held.size()}});
  json tell = shared_ && !held.empty()
                  ? json{{"device_ids", std::vector<std::string>(devices.begin(), devices.end())}}
                  : json();
  json answer{{"ok", true}, {"alcanzados", receivers}, {"pendientes", held.size()}};
  answer_when_written(ack, std::move(answer), std::move(tell), std::move(held));
}

bool Commands::deliver_or_hold(store::StoredCommand cmd) {
  auto& devices = core_.devices();
  auto d = devices.find(cmd.device_id);
  const bool now = d != devices.end() && d->second->connected();
  std::optional<std::string> replaced;
  ReceiptLog::Written unless_written;
  if (now) {
    cmd.delivered_ms = cmd.created_ms;
    send_command(*d->second, cmd.comando, cmd.device_id, cmd.key);
    replaced = queue_.drop(cmd.device_id);
  } else if (!shared_) {
    replaced = queue_.hold(cmd);
    // Its sender is told it was not saved when its record (and the audit
    // entry written with it) fails: then it must not go out later either.
    unless_written = [this, device_id = cmd.device_id, key = cmd.key](bool written) {
      if (!written && queue_.forget(device_id, key)) note_queue_length();
    };
  }
  note_queue_length();
  if (replaced) receipts_.record({.kind = Kind::Superseded, .key = *replaced});
  receipts_.record({.kind = Kind::NewCommand, .command = std::move(cmd)}, std::move(unless_written));
  return now;
}

void Commands::deliver_held(Socket& s, const std::string& device_id) {
  if (shared_) return want_claim(device_id);
  auto cmd = queue_.take(device_id);
  if (!cmd) return;
  note_queue_length();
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
