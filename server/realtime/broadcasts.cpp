#include "realtime/broadcasts.h"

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

// An alert is on screen for moments; its receipts are kept for a day's view.
constexpr std::int64_t kAlertReceiptsMs = 24LL * 3600 * 1000;

}  // namespace

Broadcasts::Broadcasts(RelayCore& core, StaffAuth& staff, ReceiptLog& receipts, Targets& targets,
                       Presence& presence)
    : core_(core), staff_(staff), receipts_(receipts), targets_(targets), presence_(presence) {
  // A broadcast from another node: its pages here (or the targeted machines
  // bound here) get it, and are recorded as recipients; the alert itself is
  // recorded too, in case this batch reaches the store before the sender's.
  core_.on_bus(topics::kEmitAll, [this](const json& body) {
    const auto event = body.value("event", "");
    if (event != events::kNuevoMensajeGlobal && event != events::kEventoNuevoRecordatorio) return;
    if (auto m = body.find("message"); m != body.end() && m->is_object()) {
      receipts_.record({.kind = Kind::NewMessage,
                        .key = m->value("key", ""),
                        .text = m->value("text", ""),
                        .at = m->value("at", std::int64_t{0}),
                        .expires = m->value("expires", std::int64_t{0}),
                        .sender_id = m->contains("sender_id") && (*m)["sender_id"].is_number_integer()
                                         ? std::optional<std::int64_t>((*m)["sender_id"].get<std::int64_t>())
                                         : std::nullopt});
    }
    std::optional<Targets::DeviceSet> devices;
    if (auto d = body.find("devices"); d != body.end() && d->is_array()) {
      devices.emplace();
      for (const auto& id : *d)
        if (id.is_string()) devices->insert(id.get<std::string>());
    }
    deliver_here(event.c_str(), body.contains("payload") ? body["payload"] : json::object(),
                 devices ? &*devices : nullptr, body.value("key", ""));
  });
}

std::size_t Broadcasts::deliver_here(const char* event, const json& body, const Targets::DeviceSet* devices,
                                     const std::string& message_key) {
  std::size_t receivers = 0;
  std::vector<std::string> recipients;
  const auto began = std::chrono::steady_clock::now();
  if (!devices) {
    core_.nsp().emit(event, json::array({body}));
    receivers = core_.nsp().size();
    recipients = core_.bound_device_ids();
  } else {
    for (const auto& [device_id, socket] : core_.devices()) {
      if (!devices->count(device_id) || !socket->connected()) continue;
      socket->emit(event, json::array({body}));
      recipients.push_back(device_id);
      ++receivers;
    }
  }
  metrics::global().broadcast_fanout.observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  if (!message_key.empty())
    receipts_.record({.kind = Kind::Recipients, .key = message_key, .devices = std::move(recipients)});
  return receivers;
}

void Broadcasts::fan_out(const char* event, const json& body, const Targets::DeviceSet* devices,
                         const std::string& message_key, const char* log_event,
                         const store::SessionIdentity& who, const Socket& sender, const RelayCore::Ack& ack,
                         const store::ReceiptOp* message) {
  // The other nodes deliver to theirs (a large target list goes through the bus's table).
  json relayed{{"event", event}, {"payload", body}, {"key", message_key}};
  if (devices) relayed["devices"] = json(std::vector<std::string>(devices->begin(), devices->end()));
  if (message) {
    relayed["message"] = {{"key", message->key},
                          {"text", message->text},
                          {"at", message->at},
                          {"expires", message->expires},
                          {"sender_id", message->sender_id ? json(*message->sender_id) : json(nullptr)}};
    receipts_.record(*message);
  }
  if (core_.bus().shared()) core_.bus().publish(topics::kEmitAll, std::move(relayed));
  const auto receivers = deliver_here(event, body, devices, message_key);
  json line{{"event", log_event}, {"by", who.username}, {"socket", sender.id()}, {"receivers", receivers}};
  if (devices) line["targeted"] = devices->size();
  core_.log()("info", line);
  Acceptance acceptance(ack, json{{"ok", true}, {"alcanzados", receivers}});
  if (ack && core_.bus().shared()) {
    // The other nodes deliver to the machines they hold: the store's presence
    // tells how many (of the target's machines that are not bound here).
    std::optional<std::vector<std::string>> among;
    if (devices) {
      among.emplace();
      for (const auto& id : *devices) {
        auto d = core_.devices().find(id);
        if (d == core_.devices().end() || !d->second->connected()) among->push_back(id);
      }
    }
    if (!among || !among->empty()) acceptance.add_elsewhere(presence_, std::move(among));
  }
  // An alert's record and its audit entry are in the batch: answered once
  // they are written, as a command is.
  if (message) acceptance.wait_written(receipts_);
  acceptance.send();
}

void Broadcasts::mensaje_global(Socket& s, const json& payload, const RelayCore::Ack& ack) {
  using payload::field_or_null;
  bool bad = false;
  auto target = targets_.read(s, payload, events::kEnviarMensajeGlobal, ack, &bad);
  if (bad) return;
  staff_.with_sender(
      s, payload, events::kEnviarMensajeGlobal, StaffAuth::Need::Staff, ack,
      [this, ack, target = std::move(target),
       alert = json{{"mensaje", field_or_null(payload, "mensaje")},
                    {"imagen_url", field_or_null(payload, "imagen_url")},
                    {"duracion_pantalla", field_or_null(payload, "duracion_pantalla")}}](
          Socket& sender, const store::SessionIdentity& who) mutable {
        targets_.resolve(
            sender, target, events::kEnviarMensajeGlobal, ack,
            [this, ack, who, alert = std::move(alert)](Socket& sender,
                                                       const Targets::DeviceSet* devices) mutable {
              // Named, so that workstations can report on it.
              const std::string id = receipts_.new_key();
              alert["id"] = id;
              const auto now = payload::now_ms();
              const auto key = store::alert_message_key(id);
              const store::ReceiptOp message{
                  .kind = Kind::NewMessage,
                  .key = key,
                  .text = alert["mensaje"].is_string() ? alert["mensaje"].get<std::string>() : std::string(),
                  .at = now,
                  .expires = now + kAlertReceiptsMs,
                  .sender_id = who.user_id};
              receipts_.record(
                  {.kind = Kind::Audit,
                   .audit = {.at = now / 1000,
                             .user_id = who.user_id,
                             .username = who.username,
                             .action = "mensaje_global",
                             .target = devices ? payload::machines_text(devices->size()) : std::string("*"),
                             .detail = alert["mensaje"].is_string() ? alert["mensaje"].get<std::string>()
                                                                    : std::string(),
                             .address = sender.remote_address()}});
              fan_out(events::kNuevoMensajeGlobal, alert, devices, key, "realtime_global_message", who,
                      sender, ack, &message);
            });
      });
}

void Broadcasts::recordatorio(Socket& s, const json& payload, const RelayCore::Ack& ack) {
  auto rec = payload.find("recordatorio");
  if (rec == payload.end() || !rec->is_object()) {
    core_.refuse(s, events::kNuevoRecordatorio, "recordatorio missing or not an object", ack,
                 "Datos no válidos: falta el recordatorio.");
    return;
  }
  // The target the API stored with the reminder travels in its record.
  bool bad = false;
  auto target = targets_.read(s, *rec, events::kNuevoRecordatorio, ack, &bad);
  if (bad) return;
  staff_.with_sender(s, payload, events::kNuevoRecordatorio, StaffAuth::Need::Staff, ack,
                     [this, ack, target = std::move(target), reminder = *rec](
                         Socket& sender, const store::SessionIdentity& who) {
                       targets_.resolve(
                           sender, target, events::kNuevoRecordatorio, ack,
                           [this, ack, who, reminder](Socket& sender, const Targets::DeviceSet* devices) {
                             // A reminder the API did not name cannot be reported on.
                             std::string key;
                             if (auto id = payload::reminder_id(payload::field_or_null(reminder, "id")))
                               key = store::reminder_message_key(*id);
                             fan_out(events::kEventoNuevoRecordatorio, reminder, devices, key,
                                     "realtime_reminder", who, sender, ack);
                           });
                     });
}

void Broadcasts::recibo_mensaje(Socket& s, const json& payload, const RelayCore::Ack& ack) {
  const Conn* c = core_.conn(s);
  if (!c) return;
  const std::string& device_id = c->device_id;
  if (device_id.empty()) {
    core_.refuse(s, events::kReciboMensaje, "connection not bound to a device", ack,
                 "Datos no válidos: este equipo no está registrado.");
    return;
  }
  const auto tipo = payload::short_string(payload, "tipo", 20);
  const auto estado = payload::short_string(payload, "estado", 20);
  const json id = payload::field_or_null(payload, "id");
  std::string key;
  if (tipo == "alerta" && id.is_string() && !id.get_ref<const std::string&>().empty() &&
      id.get_ref<const std::string&>().size() <= payload::kMaxIdLength) {
    key = store::alert_message_key(id.get<std::string>());
  } else if (auto n = payload::reminder_id(id); tipo == "recordatorio" && n) {
    key = store::reminder_message_key(*n);
  }
  if (key.empty() || (estado != "mostrado" && estado != "leido")) {
    core_.refuse(s, events::kReciboMensaje, "tipo, id or estado not valid", ack,
                 "Datos no válidos: tipo, id o estado.");
    return;
  }
  // Answered once written: a receipt acknowledged is never lost with a node.
  receipts_.record({.kind = estado == "leido" ? Kind::Read : Kind::Shown,
                    .key = key,
                    .at = payload::now_ms(),
                    .device_id = device_id},
                   [ack](bool written) {
                     if (written) return payload::reached(ack, 1);
                     payload::not_saved(ack);
                   });
}

}  // namespace orbia::realtime
