#include "field_labels.h"

#include <utility>

namespace orbia::api {

namespace {

// Every field a request can carry, as the page labels its input (or as a
// person would call it where no input shows it).
constexpr std::pair<std::string_view, FieldLabel> kLabels[] = {
    {"titulo", {"el título"}},
    {"mensaje", {"el mensaje"}},
    {"intervalo", {"el intervalo de muestra"}},
    {"intervalo_segundos", {"el intervalo de muestra"}},
    {"fijada", {"la opción «Fijar»"}},
    {"laboratorio_id", {"el laboratorio"}},
    {"url_externa", {"el enlace de Canva o Google Drive"}},
    {"modo_programacion", {"el tipo de programación"}},
    {"fecha_inicio", {"la fecha de inicio"}},
    {"fecha_fin", {"la fecha de fin"}},
    {"fecha_inicio2", {"la segunda fecha de inicio"}},
    {"fecha_fin2", {"la segunda fecha de fin"}},
    {"multiples_fechas", {"las fechas", true}},
    {"meses", {"los meses", true}},
    {"semanas_mes", {"las semanas del mes", true}},
    {"dias_semana", {"los días de la semana", true}},
    {"order_data", {"el orden"}},
    {"promocion_id", {"la promoción"}},
    {"motivo", {"el motivo"}},
    {"motivo_otro", {"la descripción del motivo"}},
    {"reporte_id", {"el reporte"}},
    {"username", {"el nombre de usuario"}},
    {"password", {"la contraseña"}},
    {"role", {"el rol"}},
    {"user_id", {"el usuario"}},
    {"nombre", {"el nombre"}},
    {"device_id", {"el identificador del equipo"}},
    {"pc_id", {"el equipo"}},
    {"user_code", {"el código de usuario"}},
    {"tipo", {"el tipo de solicitud"}},
    {"estado", {"el estado"}},
    {"imagen_url", {"la imagen"}},
    {"fecha_expiracion", {"la fecha de expiración"}},
    {"duracion_pantalla", {"el tiempo en pantalla"}},
    {"version", {"la versión"}},
    {"notas", {"las notas", true}},
    {"firma", {"la firma"}},
    {"descripcion", {"la descripción"}},
    {"respuesta", {"la respuesta"}},
    {"id", {"el identificador"}},
    {"lote", {"el identificador del lote"}},
    {"impresiones", {"las impresiones", true}},
    {"desde", {"la fecha inicial"}},
    {"hasta", {"la fecha final"}},
    {"agrupar", {"la agrupación"}},
};

// The labels start with a lower-case ASCII article.
std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string label_text(std::string_view name, const FieldLabel& label) {
  if (!label.text.empty()) return std::string(label.text);
  return "el campo «" + std::string(name) + "»";
}

}  // namespace

FieldLabel field_label(std::string_view name) {
  for (const auto& [key, label] : kLabels)
    if (key == name) return label;
  return {};
}

std::string field_sentence(std::string_view name, std::string_view singular, std::string_view plural,
                           std::string_view rest) {
  const FieldLabel label = field_label(name);
  return capitalised(label_text(name, label)) + " " + std::string(label.plural ? plural : singular) +
         std::string(rest);
}

std::string field_missing(std::string_view name) {
  const FieldLabel label = field_label(name);
  return std::string(label.plural ? "Faltan " : "Falta ") + label_text(name, label) + ".";
}

}  // namespace orbia::api
