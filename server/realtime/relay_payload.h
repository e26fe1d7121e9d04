#pragma once
// What the relay's jobs read from an event's payload, how they answer it,
// and the Spanish refusals more than one of them gives.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "socketio/server.h"

namespace orbia::realtime::payload {

inline constexpr std::size_t kMaxIdLength = 128;
inline constexpr std::size_t kMaxTextLength = 256;
inline constexpr std::size_t kMaxTokenLength = 512;

inline constexpr const char* kSinPermiso = "Sesión no válida o sin permiso.";
inline constexpr const char* kOcupado =
    "El servidor en tiempo real está ocupado; inténtalo de nuevo en unos segundos.";
inline constexpr const char* kNoGuardado = "No se pudo guardar; inténtalo de nuevo en unos segundos.";

// A text field of 1..max bytes, or nothing.
inline std::optional<std::string> short_string(const sio::json& obj, const char* key, std::size_t max) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty() || s.size() > max) return std::nullopt;
  return s;
}

inline sio::json field_or_null(const sio::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? sio::json(nullptr) : *it;
}

// The acceptance: {ok: true, alcanzados: n}, n the connections it went to.
inline void reached(const sio::AckFn& ack, std::size_t n) {
  if (ack) ack(sio::json::array({sio::json{{"ok", true}, {"alcanzados", n}}}));
}

// The answer to an action whose record could not be written.
inline void not_saved(const sio::AckFn& ack) {
  if (ack) ack(sio::json::array({sio::json{{"ok", false}, {"message", kNoGuardado}}}));
}

// Several nodes: `n` machines that this node does not hold are held by other
// live nodes, which deliver to them; they count as reached (and no longer as
// pending), and `en_otro_servidor` tells how many of the reached they are.
// With none, the answer stays as one node gives it.
inline void add_reached_elsewhere(sio::json& answer, std::size_t n) {
  if (n == 0) return;
  const auto count = [&](const char* key) { return answer.value(key, std::int64_t{0}); };
  const auto k = static_cast<std::int64_t>(n);
  answer["alcanzados"] = count("alcanzados") + k;
  if (answer.contains("pendientes"))
    answer["pendientes"] = std::max<std::int64_t>(0, count("pendientes") - k);
  answer["en_otro_servidor"] = k;
}

// A reminder id as the API hands it out: a positive whole number, or its text.
// A target's size as the audit log names it: "3 equipos", "1 equipo".
inline std::string machines_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " equipo" : " equipos");
}

inline std::optional<std::int64_t> reminder_id(const sio::json& v) {
  if (v.is_number_integer() && v.get<std::int64_t>() > 0) return v.get<std::int64_t>();
  if (v.is_string()) {
    const auto& t = v.get_ref<const std::string&>();
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const auto n = std::stoll(t);
    if (n > 0) return n;
  }
  return std::nullopt;
}

// Wall-clock milliseconds, as receipts are stored.
inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orbia::realtime::payload
