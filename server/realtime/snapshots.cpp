#include "realtime/snapshots.h"

#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "realtime/events.h"
#include "realtime/relay_payload.h"

namespace orbia::realtime {

using sio::json;
using sio::Socket;

namespace {

constexpr const char* kDesconectado = "El equipo no está conectado; no se puede pedir una captura.";
constexpr const char* kSinRespuesta = "El equipo no respondió a tiempo a la captura.";
constexpr const char* kDemasiadoGrande = "La captura del equipo supera el tamaño permitido.";
constexpr const char* kNoValida = "El equipo no envió una captura válida.";

bool is_image_data_url(const std::string& s) {
  return s.starts_with("data:image/png;base64,") || s.starts_with("data:image/jpeg;base64,");
}

// One request in flight: answered once, by the workstation or the timer.
struct Pending {
  explicit Pending(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  RelayCore::Ack ack;
  bool answered = false;

  void answer(json reply) {
    if (answered) return;
    answered = true;
    timer.cancel();
    if (ack) ack(json::array({std::move(reply)}));
  }
};

json refusal(const char* message) { return json{{"ok", false}, {"message", message}}; }

}  // namespace

Snapshots::Snapshots(RelayCore& core, StaffAuth& staff, boost::asio::io_context& io, SnapshotOptions options)
    : core_(core), staff_(staff), io_(io), options_(options) {}

void Snapshots::captura_dispositivo(Socket& s, const json& payload, const RelayCore::Ack& ack) {
  const auto device_id = payload::short_string(payload, "device_id", payload::kMaxIdLength);
  if (!device_id) {
    core_.refuse(s, events::kCapturaDispositivo, "device_id missing", ack,
                 "Datos no válidos: falta device_id.");
    return;
  }
  staff_.with_sender(s, payload, events::kCapturaDispositivo, StaffAuth::Need::Admin, ack,
                     [this, ack, device_id = *device_id](Socket& sender, const store::SessionIdentity& who) {
                       auto& devices = core_.devices();
                       auto d = devices.find(device_id);
                       if (d == devices.end() || !d->second->connected()) {
                         core_.refuse(sender, events::kCapturaDispositivo, "device offline", ack,
                                      kDesconectado);
                         return;
                       }
                       ask(sender, *d->second, device_id, who.username, ack);
                     });
}

void Snapshots::ask(Socket& sender, Socket& target, const std::string& device_id, const std::string& by,
                    const RelayCore::Ack& ack) {
  auto pending = std::make_shared<Pending>(io_);
  pending->ack = ack;
  core_.log()("info", json{{"event", "realtime_snapshot_asked"},
                           {"device_id", device_id},
                           {"by", by},
                           {"socket", sender.id()}});
  pending->timer.expires_after(options_.timeout);
  pending->timer.async_wait([this, pending, device_id](const boost::system::error_code& ec) {
    if (ec || pending->answered) return;
    core_.log()("warn", json{{"event", "realtime_snapshot_timeout"}, {"device_id", device_id}});
    pending->answer(refusal(kSinRespuesta));
  });
  target.emit_with_ack(
      events::kTomarCaptura, json::array({json::object()}),
      [this, pending, device_id, max = options_.max_image_chars](json args) {
        const json answer = args.is_array() && !args.empty() ? args[0] : json(nullptr);
        if (!answer.is_object() || answer.value("ok", false) != true) {
          const bool has_message = answer.is_object() && answer.contains("message") &&
                                   answer["message"].is_string() &&
                                   !answer["message"].get_ref<const std::string&>().empty();
          std::string message = has_message ? answer["message"].get<std::string>() : std::string(kNoValida);
          if (message.size() > payload::kMaxTextLength) message = kNoValida;
          core_.log()("info", json{{"event", "realtime_snapshot_refused"}, {"device_id", device_id}});
          pending->answer(json{{"ok", false}, {"message", message}});
          return;
        }
        const auto img = answer.find("imagen");
        if (img == answer.end() || !img->is_string() ||
            !is_image_data_url(img->get_ref<const std::string&>())) {
          core_.log()("warn", json{{"event", "realtime_snapshot_invalid"}, {"device_id", device_id}});
          pending->answer(refusal(kNoValida));
          return;
        }
        const auto& data = img->get_ref<const std::string&>();
        if (data.size() > max) {
          core_.log()("warn", json{{"event", "realtime_snapshot_oversize"},
                                   {"device_id", device_id},
                                   {"chars", data.size()}});
          pending->answer(refusal(kDemasiadoGrande));
          return;
        }
        const auto at = answer.find("tomada_ms");
        const std::int64_t taken =
            at != answer.end() && at->is_number_integer() && at->get<std::int64_t>() > 0
                ? at->get<std::int64_t>()
                : payload::now_ms();
        core_.log()("info",
                    json{{"event", "realtime_snapshot"}, {"device_id", device_id}, {"chars", data.size()}});
        pending->answer(json{{"ok", true}, {"device_id", device_id}, {"imagen", data}, {"tomada_ms", taken}});
      });
}

}  // namespace orbia::realtime
