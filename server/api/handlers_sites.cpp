// Sites (sedes.php), the assignment of workstations to them
// (asignar_sede.php), and the target field that promotions and reminders
// take.
#include <algorithm>
#include <set>

#include "common/bounded_json.h"
#include "render.h"
#include "routes.h"
#include "sqlite_store.h"
#include "store/target_json.h"

namespace orbia::api {

namespace {

// Manages sites, moves workstations between them, and reads the target that tells which sites or
// machines a promotion or reminder is for. sites_post picks create, rename or delete from the
// action field, and assign_site changes many machines in one store call. target_field and
// device_query are shared with the other handlers: the first reads a target when content is saved,
// the second reads the machine id when content is fetched. Store outcomes become 404 or 409
// answers with a message for the page.
constexpr std::size_t kSiteNameMax = 120;

// Gives a plain yes or no, so that each caller can word its own refusal. Length is counted in
// bytes, and the unsigned parameter keeps UTF-8 letters from looking like control characters.
bool is_identifier(const std::string& v) {
  if (v.empty() || v.size() > 100) return false;
  return std::none_of(v.begin(), v.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string site_name(const Input& in) {
  auto nombre = in.required_text("nombre", kSiteNameMax);
  for (unsigned char c : nombre)
    if (c < 0x20 || c == 0x7f) throw ApiError(400, "El nombre de la sede tiene caracteres no permitidos.");
  return nombre;
}

Json sites_get(Context& ctx) {
  Json sites = Json::array();
  for (const auto& s : ctx.s.store.list_sites()) sites.push_back(site_json(s));
  // The workstations a target picker offers, with their site.
  Json devices = Json::array();
  for (const auto& d : ctx.s.store.list_devices())
    devices.push_back({{"device_id", d.device_id},
                       {"nombre", d.nombre},
                       {"sede_id", d.sede_id ? Json(*d.sede_id) : Json(nullptr)}});
  // Sites and machines travel in one answer, so a target picker needs a single request.
  return ok({{"sedes", std::move(sites)}, {"equipos", std::move(devices)}});
}

Json sites_post(Context& ctx) {
  ctx.require(Access::Admin);
  const auto action = trim(ctx.in.optional_text("action", 20));
  if (action == "create") {
    const auto nombre = site_name(ctx.in);
    store::Id id = 0;
    // The folded form goes along with the typed name, so the store can compare names by it while
    // keeping the spelling. The store writes the new id through the pointer.
    if (ctx.s.store.create_site(nombre, fold_name(nombre), &id) == store::Outcome::Conflict)
      throw ApiError(409, "La sede ya existe.");
    return ok({{"message", "Sede creada."}, {"id", id}});
  }
  if (action == "rename") {
    const auto id = ctx.in.required_id("id");
    const auto nombre = site_name(ctx.in);
    switch (ctx.s.store.rename_site(id, nombre, fold_name(nombre))) {
      case store::Outcome::NotFound: throw ApiError(404, "La sede no existe.");
      case store::Outcome::Conflict: throw ApiError(409, "Ya existe otra sede con ese nombre.");
      default: break;
    }
    return ok({{"message", "Sede renombrada."}, {"id", id}});
  }
  if (action == "delete") {
    const auto id = ctx.in.required_id("id");
    // Filled in by the store when it refuses, and read only in that case.
    store::SiteUse use;
    switch (ctx.s.store.delete_site(id, store::unix_now_ms(), &use)) {
      case store::Outcome::NotFound: throw ApiError(404, "La sede no existe.");
      case store::Outcome::Refused: {
        std::string what;
        // Joins the counts that aren't zero: 1 promotion and 3 reminders give "1 promoción y 3
        // recordatorios vigentes", while 0 and 3 give only the second part, without " y ".
        auto add = [&what](std::int64_t n, const char* one, const char* many) {
          if (n == 0) return;
          if (!what.empty()) what += " y ";
          what += std::to_string(n) + " " + (n == 1 ? one : many);
        };
        add(use.promociones, "promoción", "promociones");
        add(use.recordatorios, "recordatorio vigente", "recordatorios vigentes");
        throw ApiError(409, "La sede está en el destino de " + what + "; quítala de ahí antes de borrarla.");
      }
      default: break;
    }
    return ok({{"message", "Sede eliminada."}});
  }
  throw ApiError(400, "Acción no válida.");
}

// device_ids: a JSON list of workstation ids; sede_id: the site, or empty
// (or 0) to take them out of their site.
Json assign_site(Context& ctx) {
  const auto text = ctx.in.text("device_ids");
  const auto list = parse_json_bounded(text.value_or(""));
  // Unreadable text, a value that is not a list and an empty list share one answer, since each
  // leaves no machine chosen.
  if (!list || !list->is_array() || list->empty()) throw ApiError(400, "Elige al menos un equipo.");
  const nlohmann::json& ids_json = *list;
  if (ids_json.size() > kMaxTargetDevices)
    throw ApiError(400, "Se admiten como máximo 10000 equipos a la vez.");
  // A set, so a machine listed twice is assigned and counted once. The size limit above still
  // counts repeats.
  std::set<std::string> ids;
  for (const auto& v : ids_json) {
    if (!v.is_string() || !is_identifier(v.get<std::string>()))
      throw ApiError(400, "La lista de equipos tiene un identificador no válido.");
    ids.insert(v.get<std::string>());
  }
  std::optional<store::Id> sede = ctx.in.optional_id("sede_id");
  // From here on an empty optional is the one sign for taking machines out of their site.
  if (sede && *sede == 0) sede.reset();
  std::int64_t changed = 0;
  switch (ctx.s.store.assign_site({ids.begin(), ids.end()}, sede, &changed)) {
    case store::Outcome::NotFound: throw ApiError(404, "La sede no existe.");
    case store::Outcome::Refused:
      throw ApiError(404, "Uno de los equipos elegidos ya no está registrado; actualiza la lista.");
    default: break;
  }
  // The message counts the distinct machines asked for, while "cambiados" carries the number the
  // store reports as changed.
  const auto n = static_cast<std::int64_t>(ids.size());
  std::string message =
      sede ? (n == 1 ? "Equipo asignado a la sede." : std::to_string(n) + " equipos asignados a la sede.")
           : (n == 1 ? "Equipo quitado de su sede." : std::to_string(n) + " equipos quitados de su sede.");
  return ok({{"message", message}, {"cambiados", changed}});
}

}  // namespace

std::optional<store::Target> target_field(Context& ctx, std::string_view name) {
  const auto text = ctx.in.text(name);
  if (!text) return std::nullopt;
  const auto trimmed = trim(*text);
  if (trimmed.empty() || trimmed == "todos") return store::Target{};
  const auto parsed = parse_json_bounded(trimmed);
  // Starts as NotObject because read_target isn't called when parsing fails; the switch then still
  // refuses the text.
  TargetRefusal why = TargetRefusal::NotObject;
  auto t = parsed ? read_target(*parsed, &why) : std::nullopt;
  switch (why) {
    case TargetRefusal::None: break;
    case TargetRefusal::NotObject: throw ApiError(400, "El destino debe indicar sedes o equipos.");
    case TargetRefusal::BadSites: throw ApiError(400, "Las sedes del destino no son válidas.");
    case TargetRefusal::BadDevices: throw ApiError(400, "Los equipos del destino no son válidos.");
    case TargetRefusal::Empty:
      throw ApiError(400, "Elige al menos una sede o un equipo, o envía a todos los equipos.");
  }
  // Reached only when why is None, so t must hold a value by then. Named sites are checked against
  // the store here; named machines are not looked up.
  if (!t->sedes.empty() && !ctx.s.store.missing_sites(t->sedes).empty())
    throw ApiError(400, "Una de las sedes elegidas ya no existe; actualiza la lista.");
  return t;
}

// Blank counts as absent, which gives the caller the list for no particular machine. A given id is
// checked and returned as sent, without trimming.
std::optional<std::string> device_query(const Input& in) {
  const auto v = in.text("device_id");
  if (!v || trim(*v).empty()) return std::nullopt;
  if (!is_identifier(*v)) throw ApiError(400, "El identificador del equipo no es válido.");
  return *v;
}

// Staff may read the sites, since they need them to choose targets, but changing sites or
// assignments takes an administrator.
void add_site_routes(RouteTable& t, const Config& c) {
  const auto small = c.max_form_bytes;
  t["sedes.php"] = {{{"GET", {Access::Staff, sites_get}}, {"POST", {Access::Admin, sites_post}}}, small};
  t["asignar_sede.php"] = {{{"POST", {Access::Admin, assign_site}}}, small};
}

}  // namespace orbia::api
