// Plain records that cross the storage boundary. Times are seconds since the
// epoch (UTC) unless a name says milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sites.h"

namespace orbia::store {

struct User {
  Id id = 0;
  std::string username;
  std::string role;
  std::int64_t created_at = 0;
  std::int64_t version = 1;  // counts stored edits
};

// An administrator's edit of an account: absent members keep their value.
struct UserChange {
  std::optional<std::string> role;
  std::optional<std::string> password_hash;
  // The version the editor loaded; a save without one is not checked.
  std::optional<std::int64_t> expected_version;
  // A new password ends the account's sessions except this one (the
  // requester's own, when they change their own password).
  std::optional<std::string> keep_session_digest;
};

struct UserCredentials {
  User user;
  std::string password_hash;
};

// The schedule of a promotion, stored exactly as the editor sends it.
struct Schedule {
  std::string modo_programacion = "rango";
  std::string fecha_inicio, fecha_fin, fecha_inicio2, fecha_fin2;
  std::string multiples_fechas;
  std::string meses, semanas_mes, dias_semana;
};

struct ImagePair {
  std::string webp;       // display copy, relative to the site root
  std::string original;   // the upload as sent, relative to the site root
  std::string miniatura;  // the feed's small copy; empty for pictures stored before it existed
};

struct Promotion {
  Id id = 0;
  std::string titulo;
  std::string mensaje;
  double intervalo_segundos = 10;
  int fijada = 0;
  std::optional<Id> laboratorio_id;
  std::optional<std::string> laboratorio_nombre;
  std::optional<std::string> autor_nombre;
  std::optional<ImagePair> imagen;
  std::string url_externa;
  Schedule schedule;
  std::int64_t orden = 0;
  std::string estado = "activa";
  std::optional<std::string> rechazo_motivo;
  std::optional<Id> created_by;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t version = 1;  // counts stored edits
  Target destino;            // empty: every workstation
};

// Everything a creation sets.
struct NewPromotion {
  std::string titulo;
  std::string mensaje;
  double intervalo_segundos = 10;
  int fijada = 0;
  std::optional<Id> laboratorio_id;
  std::string url_externa;
  Schedule schedule;
  std::optional<ImagePair> imagen;
  Id created_by = 0;
  Target destino;
};

// A change: absent members keep their stored value. A present schedule
// replaces the whole stored schedule.
struct PromotionChange {
  std::optional<std::string> titulo;
  std::optional<std::string> mensaje;
  std::optional<double> intervalo_segundos;
  std::optional<int> fijada;
  std::optional<std::optional<Id>> laboratorio_id;  // present+empty clears it
  std::optional<std::string> url_externa;
  std::optional<Schedule> schedule;
  std::optional<ImagePair> imagen;
  std::optional<Target> destino;  // present: replaces the whole target
  // The version the editor loaded; a save without one is not checked.
  std::optional<std::int64_t> expected_version;
};

struct OrderEntry {
  Id id = 0;
  std::int64_t orden = 0;
};

struct Report {
  Id id = 0;
  Id promocion_id = 0;
  std::string estado;
  std::string motivo;
  std::string motivo_otro;
  std::int64_t created_at = 0;
  // From the reported promotion.
  std::string titulo;
  std::optional<std::string> imagen_webp;
  std::optional<std::string> autor_nombre;
  std::string promocion_estado;
};

struct Notification {
  Id id = 0;
  std::string mensaje;
  int leida = 0;
  std::optional<Id> promocion_id;
  std::int64_t created_at = 0;
};

struct Laboratory {
  Id id = 0;
  std::string nombre;
  std::optional<std::string> registrado_por;
  std::int64_t created_at = 0;
  std::int64_t version = 1;  // counts stored edits
};

struct Release {
  Id id = 0;
  std::string version;
  std::string notas;
  std::string plataforma;  // update target, e.g. "windows-x86_64"
  std::string archivo;     // package path relative to the API base
  std::string firma;       // base64 of the complete Minisign signature file
  std::optional<Id> created_by;
  std::int64_t created_at = 0;
  // The rollout: offered, while "activa", to `porcentaje` % of the fleet (a
  // share picked by device id and release, so it only grows as the share
  // does) and besides to the workstations `destino` names (empty here:
  // none beyond that share). "pausada" by an
  // administrator or "detenida" by its own failures, it is offered to none.
  int porcentaje = 100;
  Target destino;
  std::string estado = "activa";
  std::optional<std::int64_t> max_fallos;  // stops once more workstations than this fail
};

// A widening, pause or resumption; absent members stay as they are.
struct RolloutChange {
  std::optional<int> porcentaje;
  std::optional<Target> destino;
  std::optional<std::string> estado;
};

// What a workstation reports after trying a release.
struct UpdateResult {
  std::string device_id;
  bool instalada = false;
  std::string version;  // the version it runs afterwards
  std::string motivo;   // why it failed
};

// The results recorded for one release.
struct UpdateTally {
  std::int64_t instaladas = 0;
  std::int64_t fallidas = 0;
  std::vector<std::pair<std::string, std::int64_t>> motivos;  // failures by reason, most frequent first
};

struct Ticket {
  Id id = 0;
  std::string nombre;
  std::string descripcion;
  std::optional<std::string> foto;  // path relative to the API base
  std::string estado = "nuevo";
  std::int64_t created_at = 0;
  std::optional<std::string> respuesta;  // the staff's answer, once given
  std::optional<std::int64_t> respondido_at;
};

// The newest remote command sent to a machine, with what became of it.
struct CommandReceipt {
  std::string comando;
  std::string enviado_por;
  bool global = false;
  std::int64_t created_ms = 0;
  std::int64_t expires_ms = 0;
  std::optional<std::int64_t> delivered_ms;
  std::optional<std::int64_t> acted_ms;
  std::optional<std::string> refusal;  // the machine's answer when it would not
  bool superseded = false;

  // "pendiente", "entregado", "ejecutado", "rechazado" or "expirado" at `now_ms`.
  std::string state(std::int64_t now_ms) const {
    if (refusal) return "rechazado";
    if (acted_ms) return "ejecutado";
    if (delivered_ms) return "entregado";
    if (superseded || expires_ms <= now_ms) return "expirado";
    return "pendiente";
  }
};

struct Device {
  std::string device_id;
  std::string nombre;
  std::optional<std::string> user_code;
  bool online = false;
  std::int64_t ultimo_acceso = 0;
  std::optional<CommandReceipt> last_command;
  std::optional<Id> sede_id;
  std::optional<std::string> sede_nombre;
};

// An alert or reminder with the count of machines it reached and of those
// that displayed it and kept it on screen for its whole reading time.
struct MessageReceipts {
  std::string key;   // "a:<relay id>" or "r:<reminder id>"
  std::string tipo;  // "alerta" or "recordatorio"
  std::string texto;
  std::int64_t created_ms = 0;
  std::int64_t expires_ms = 0;
  std::int64_t recipients = 0;
  std::int64_t shown = 0;
  std::int64_t read = 0;
};

struct Intervention {
  Id id = 0;
  std::string pc_id;
  std::string pc_nombre;
  std::string user_code;
  std::string tipo;
  std::string motivo;
  std::string estado = "pendiente";
  std::int64_t created_at = 0;
};

struct Reminder {
  Id id = 0;
  std::string mensaje;
  std::optional<std::string> imagen_url;  // relative to the API base
  std::int64_t duracion_pantalla = 0;
  std::optional<Id> created_by;
  std::int64_t expires_at_ms = 0;
  std::int64_t created_at = 0;
  Target destino;  // empty: every workstation
};

}  // namespace orbia::store
