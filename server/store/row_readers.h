// Records read from result rows, shared by both backends: each selects the
// same columns in the same order, and a row of either offers int64, real,
// text, opt_text, opt_int64 and is_null by column number.
#pragma once

#include <optional>
#include <string>

#include "store.h"

namespace orbia::store::rows {

// Columns: id, username, role, created_at, version.
template <typename Row>
User user(const Row& st) {
  return {st.int64(0), st.text(1), st.text(2), st.int64(3), st.int64(4)};
}

// The columns each backend's promotion select lists, in this order.
#define ORBIA_PROMOTION_COLUMNS                                                                         \
  "p.id, p.titulo, p.mensaje, p.intervalo_segundos, p.fijada, p.laboratorio_id, l.nombre, u.username, " \
  "p.imagen_webp, p.imagen_original, p.url_externa, p.modo_programacion, p.fecha_inicio, p.fecha_fin, " \
  "p.fecha_inicio2, p.fecha_fin2, p.multiples_fechas, p.meses, p.semanas_mes, p.dias_semana, p.orden, " \
  "p.estado, "                                                                                          \
  "p.rechazo_motivo, p.created_by, p.created_at, p.updated_at, p.imagen_miniatura, p.version "

template <typename Row>
Promotion promotion(const Row& st) {
  Promotion p;
  p.id = st.int64(0);
  p.titulo = st.text(1);
  p.mensaje = st.text(2);
  p.intervalo_segundos = st.real(3);
  p.fijada = static_cast<int>(st.int64(4));
  p.laboratorio_id = st.opt_int64(5);
  p.laboratorio_nombre = st.opt_text(6);
  p.autor_nombre = st.opt_text(7);
  if (!st.is_null(8) && !st.is_null(9))
    p.imagen = ImagePair{st.text(8), st.text(9), st.opt_text(26).value_or("")};
  p.url_externa = st.text(10);
  p.schedule.modo_programacion = st.text(11);
  p.schedule.fecha_inicio = st.text(12);
  p.schedule.fecha_fin = st.text(13);
  p.schedule.fecha_inicio2 = st.text(14);
  p.schedule.fecha_fin2 = st.text(15);
  p.schedule.multiples_fechas = st.text(16);
  p.schedule.meses = st.text(17);
  p.schedule.semanas_mes = st.text(18);
  p.schedule.dias_semana = st.text(19);
  p.orden = st.int64(20);
  p.estado = st.text(21);
  p.rechazo_motivo = st.opt_text(22);
  p.created_by = st.opt_int64(23);
  p.created_at = st.int64(24);
  p.updated_at = st.int64(25);
  p.version = st.int64(27);
  return p;
}

// Columns: imagen_webp, imagen_original, imagen_miniatura (from `first`).
template <typename Row>
std::optional<ImagePair> image_pair(const Row& st, int first = 0) {
  if (st.is_null(first) || st.is_null(first + 1)) return std::nullopt;
  return ImagePair{st.text(first), st.text(first + 1), st.opt_text(first + 2).value_or("")};
}

inline std::optional<std::string> webp_of(const std::optional<ImagePair>& i) {
  if (!i) return std::nullopt;
  return i->webp;
}
inline std::optional<std::string> original_of(const std::optional<ImagePair>& i) {
  if (!i) return std::nullopt;
  return i->original;
}
inline std::optional<std::string> miniatura_of(const std::optional<ImagePair>& i) {
  if (!i || i->miniatura.empty()) return std::nullopt;
  return i->miniatura;
}

// Applies a change to the stored promotion; answers the pictures it replaced.
inline std::optional<ImagePair> apply_change(Promotion& cur, const PromotionChange& c) {
  if (c.titulo) cur.titulo = *c.titulo;
  if (c.mensaje) cur.mensaje = *c.mensaje;
  if (c.intervalo_segundos) cur.intervalo_segundos = *c.intervalo_segundos;
  if (c.fijada) cur.fijada = *c.fijada;
  if (c.laboratorio_id) cur.laboratorio_id = *c.laboratorio_id;
  if (c.url_externa) cur.url_externa = *c.url_externa;
  if (c.schedule) cur.schedule = *c.schedule;
  std::optional<ImagePair> old_images;
  if (c.imagen) {
    old_images = cur.imagen;
    cur.imagen = c.imagen;
  }
  return old_images;
}

// Columns: id, promocion_id, estado, motivo, motivo_otro, created_at, titulo,
// imagen_webp, autor, promocion estado.
template <typename Row>
Report report(const Row& st) {
  Report r;
  r.id = st.int64(0);
  r.promocion_id = st.int64(1);
  r.estado = st.text(2);
  r.motivo = st.text(3);
  r.motivo_otro = st.text(4);
  r.created_at = st.int64(5);
  r.titulo = st.text(6);
  r.imagen_webp = st.opt_text(7);
  r.autor_nombre = st.opt_text(8);
  r.promocion_estado = st.text(9);
  return r;
}

// Columns: id, mensaje, leida, promocion_id, created_at.
template <typename Row>
Notification notification(const Row& st) {
  return {st.int64(0), st.text(1), static_cast<int>(st.int64(2)), st.opt_int64(3), st.int64(4)};
}

// Columns: id, nombre, registrado_por, created_at, version.
template <typename Row>
Laboratory laboratory(const Row& st) {
  return {st.int64(0), st.text(1), st.opt_text(2), st.int64(3), st.int64(4)};
}

// Columns: device_id, nombre, user_code, online, ultimo_acceso, then the
// newest command's comando, enviado_por, global, creado_ms, expira_ms,
// entregado_ms, ejecutado_ms, rechazo, reemplazado, then sede_id, its name.
template <typename Row>
Device device(const Row& st) {
  Device d{st.text(0),  st.text(1),   st.opt_text(2),   st.int64(3) != 0,
           st.int64(4), std::nullopt, st.opt_int64(14), st.opt_text(15)};
  if (!st.is_null(5)) {
    d.last_command =
        CommandReceipt{st.text(5),       st.text(6),       st.int64(7) != 0, st.int64(8),      st.int64(9),
                       st.opt_int64(10), st.opt_int64(11), st.opt_text(12),  st.int64(13) != 0};
  }
  return d;
}

// Columns: id, pc_id, pc_nombre, user_code, tipo, motivo, estado, created_at.
template <typename Row>
Intervention intervention(const Row& st) {
  return {st.int64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6), st.int64(7)};
}

// Columns: id, mensaje, imagen_url, duracion_pantalla, created_by, expires_at_ms, created_at.
template <typename Row>
Reminder reminder(const Row& st) {
  return {st.int64(0), st.text(1), st.opt_text(2), st.int64(3), st.opt_int64(4), st.int64(5), st.int64(6)};
}

#define ORBIA_TICKET_COLUMNS "id, nombre, descripcion, foto, estado, created_at, respuesta, respondido_at "

template <typename Row>
Ticket ticket(const Row& st) {
  return {st.int64(0), st.text(1),  st.text(2),     st.opt_text(3),
          st.text(4),  st.int64(5), st.opt_text(6), st.opt_int64(7)};
}

#define ORBIA_RELEASE_COLUMNS \
  "id, version, notas, plataforma, archivo, firma, created_by, created_at, porcentaje, estado, max_fallos "

// The rollout's target is read apart (its own table).
template <typename Row>
Release release(const Row& st) {
  Release r{st.int64(0), st.text(1), st.text(2),      st.text(3),
            st.text(4),  st.text(5), st.opt_int64(6), st.int64(7)};
  r.porcentaje = static_cast<int>(st.int64(8));
  r.estado = st.text(9);
  r.max_fallos = st.opt_int64(10);
  return r;
}

// Columns: clave, device_id, comando, enviado_por, usuario_id, global, creado_ms, expira_ms.
template <typename Row>
StoredCommand pending_command(const Row& st) {
  return {st.text(0),       st.text(1),  st.text(2),  st.text(3),  st.opt_int64(4),
          st.int64(5) != 0, st.int64(6), st.int64(7), std::nullopt};
}

// Columns: clave, tipo, texto, creado_ms, expira_ms, recipients, shown, read.
template <typename Row>
MessageReceipts message_receipts(const Row& st) {
  return {st.text(0),  st.text(1),  st.text(2),  st.int64(3),
          st.int64(4), st.int64(5), st.int64(6), st.int64(7)};
}

}  // namespace orbia::store::rows
