// Releases (actualizaciones.php) and support tickets (create_soporte.php,
// get_soportes.php, update_soporte.php).
#include <sodium.h>

#include <stdlib.h>

#include <filesystem>

#include "common/bounded_json.h"
#include "common/semver.h"
#include "images.h"
#include "packages.h"
#include "render.h"
#include "rollout.h"
#include "routes.h"
#include "session_tokens.h"
#include "size_text.h"
#include "update/minisign.h"
#include "update/package.h"

namespace orbia::api {

namespace {

// Handles publishing and withdrawing update packages, and filing, listing and changing the state
// of support tickets. add_support_routes ties each script name to its handlers; a handler reads
// its fields from the Context and either returns Json or throws ApiError, which becomes the
// refusal sent to the client. A new release passes through the signature's format, the package's
// type, a trial unpacking and the signature check before anything is stored. Releases and ticket
// photos live half in the file store and half in the database: the file is saved first and removed
// again if its row cannot be created, while a withdrawal takes out the row first and the file
// after.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lets base64 that was pasted wrapped over several lines decode, since base64_decode refuses any
// character outside the alphabet.
std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  return out;
}

std::optional<std::string> base64_decode(std::string_view b64) {
  std::string bin(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), b64.data(), b64.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bin.resize(len);
  return bin;
}

std::string base64_encode(std::string_view bin) {
  // The macro's length includes the closing NUL that sodium writes: 74 bytes encode to 100
  // characters and need 101. The resize below cuts that NUL off, or it would end up inside the
  // stored signature.
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// A Minisign signature file, read as strictly as the widget reads it: the
// untrusted comment, the signature line (algorithm "ED" or the legacy "Ed",
// key id, 64-byte signature: 74 bytes in base64), the trusted comment and the
// global signature (64 bytes), nothing after. Answers the file's text with
// LF line ends (the trusted comment is signed without a CR), or nothing.
std::optional<std::string> canonical_minisign(std::string_view text) {
  auto lines = update::minisign_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Only empty lines at the end were dropped above; one between the four parts still counts and
  // makes the text invalid.
  if (lines.size() != 4) return std::nullopt;
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted) return std::nullopt;
  if (lines[2].substr(0, kTrusted.size()) != kTrusted) return std::nullopt;
  const auto record = base64_decode(lines[1]);
  // The size is tested before the two algorithm bytes are read, so a short or empty record is
  // never indexed. The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!record || record->size() != 74 || (*record)[0] != 'E' || ((*record)[1] != 'D' && (*record)[1] != 'd'))
    return std::nullopt;
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
  std::string out;
  // Rebuilding from the split lines gives one LF after each of the four, whatever blank lines
  // ended the input.
  for (auto line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// The manifest carries the signature as base64 of the whole signature file.
// Publishers paste either that, or the file's own text; both are taken.
std::string signature_field(const Input& in) {
  const auto raw = in.required_text("firma", 10000);
  std::optional<std::string> text = canonical_minisign(raw);
  if (!text) {
    if (auto decoded = base64_decode(without_blanks(raw))) text = canonical_minisign(*decoded);
  }
  if (!text)
    throw ApiError(
        400,
        "La firma no tiene el formato de Minisign: pega el contenido del archivo .sig o su versión en "
        "base64.");
  return base64_encode(*text);
}

// The package as the widget will treat it: a ZIP is unpacked under the same
// rules (no absolute or ".." paths, no links or special files, bounded size
// and entry count), into a scratch folder that is removed afterwards.
void check_package_like_the_widget(const Config& config, std::string_view bytes,
                                   const RecognisedPackage& kind) {
  if (kind.extension != "zip") return;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(config.data_dir / "tmp", ec);
  std::string pattern = (config.data_dir / "tmp" / "paquete-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder in " + pattern);
  const fs::path scratch = pattern;
  std::optional<std::string> refusal;
  try {
    update::ExtractLimits limits;
    limits.max_total_bytes = 4 * config.max_release_package_bytes;
    update::extract_zip({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, scratch, limits);
  } catch (const update::UpdateError& e) {
    refusal = e.what();
  }
  fs::remove_all(scratch, ec);
  if (refusal)
    throw ApiError(415, "Los equipos rechazarían este ZIP al descomprimirlo (" + *refusal +
                            "). Usa rutas relativas sin \"..\", sin enlaces.");
}

// With the fleet's public key configured, the signature must verify against
// the package and that key, as every workstation will check it.
void check_signature(const Config& config, std::string_view bytes, const std::string& firma_base64) {
  if (config.update_public_key.empty()) return;
  try {
    const auto key = update::decode_public_key(config.update_public_key);
    update::verify_minisign({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, firma_base64,
                            key);
  } catch (const update::UpdateError& e) {
    throw ApiError(400, "La firma no corresponde a este paquete con la clave de actualización configurada (" +
                            std::string(e.what()) + ").");
  }
}

// Everyone may read what was published; the rollouts (which workstations
// are offered a release, and why it failed where it did) only administrators.
Json list_releases(Context& ctx) {
  Json list = Json::array();
  const auto base = ctx.s.config.api_base_url();
  const auto releases = ctx.s.store.list_releases();
  const auto& who = ctx.identity();
  if (!who || !who->is_admin()) {
    for (const auto& r : releases) list.push_back(release_json(r, base));
    return ok({{"actualizaciones", std::move(list)}});
  }
  const auto devices = ctx.s.store.registered_device_ids();
  std::unordered_map<std::string, store::Id> site_of;
  for (auto& d : ctx.s.store.device_sites()) site_of.emplace(std::move(d.device_id), d.sede_id);
  const auto tallies = ctx.s.store.update_tallies();
  for (const auto& r : releases) {
    const auto t = tallies.find(r.id);
    auto j = release_json(r, base);
    j["distribucion"] =
        rollout_json(r, audience_of(r, devices, site_of), static_cast<std::int64_t>(devices.size()),
                     t == tallies.end() ? store::UpdateTally{} : t->second);
    list.push_back(std::move(j));
  }
  return ok({{"actualizaciones", std::move(list)}});
}

Json releases_get(Context& ctx) {
  const auto action = trim(ctx.in.optional_text("action", 20));
  if (action == "list" || action.empty()) return list_releases(ctx);
  if (action == "create" || action == "withdraw" || action == "delete" || action == "widen" ||
      action == "pause" || action == "resume")
    throw ApiError(405, "Para publicar, ampliar, pausar o retirar una actualización usa POST.");
  throw ApiError(400, "Acción no válida.");
}

// Takes a release out of the list and the manifest (which then describes
// the newest one left) and deletes its package; its version stays taken.
Json withdraw_release(Context& ctx) {
  ctx.require(Access::Admin);
  const auto id = ctx.in.optional_id("id");
  const auto version_text = trim(ctx.in.optional_text("version", 100));
  std::optional<std::string> version;
  if (!version_text.empty()) {
    auto parsed = parse_semver(strip_tag_v(version_text));
    if (!parsed)
      throw ApiError(400, "La versión debe tener la forma MAYOR.MENOR.PARCHE (por ejemplo 1.8.0).");
    version = parsed->to_string();
  }
  if (!id && !version) throw ApiError(400, "Indica la actualización a retirar: su id o su versión.");
  auto withdrawn = ctx.audited(
      ctx.audit_entry("version_retirada"), [&] { return ctx.s.store.withdraw_release(id, version); },
      [](store::AuditEntry& e, const store::WriteFacts& facts) { e.target = facts.name.value_or(""); });
  if (!withdrawn) throw ApiError(404, "No hay ninguna actualización publicada con ese id o versión.");
  ctx.s.files.remove(withdrawn->archivo);
  return ok({{"message", "Actualización " + withdrawn->version + " retirada."},
             {"id", withdrawn->id},
             {"version", withdrawn->version}});
}

constexpr std::int64_t kMaxFailuresLimit = 100000;
constexpr std::size_t kReasonMax = 300;

std::optional<int> percentage_field(const Input& in) {
  const auto text = trim(in.optional_text("porcentaje", 20));
  if (text.empty()) return std::nullopt;
  const auto n = parse_int(text);
  if (!n || *n < 0 || *n > 100)
    throw ApiError(400, "El porcentaje de equipos debe ser un número entero de 0 a 100.");
  return static_cast<int>(*n);
}

std::optional<std::int64_t> max_failures_field(const Input& in) {
  const auto text = trim(in.optional_text("max_fallos", 20));
  if (text.empty()) return std::nullopt;
  const auto n = parse_int(text);
  if (!n || *n < 0 || *n > kMaxFailuresLimit)
    throw ApiError(400, "El límite de fallos debe ser un número entero de 0 a " +
                            std::to_string(kMaxFailuresLimit) + ".");
  return n;
}

// The first `max_chars` characters of valid UTF-8 text.
std::string first_chars(std::string text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max_chars) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::string release_label(const store::Release& r) { return "La distribución de la versión " + r.version; }

// Widening (a higher percentage, more sites or workstations), pausing or
// resuming a rollout. A rollout never narrows: workstations that were
// offered a release may have installed it.
Json change_rollout(Context& ctx, std::string_view action) {
  ctx.require(Access::Admin);
  const auto id = ctx.in.required_id("id");
  store::RolloutChange change;
  std::string done;
  if (action == "widen") {
    change.porcentaje = percentage_field(ctx.in);
    change.destino = target_field(ctx);
    if (!change.porcentaje && !change.destino)
      throw ApiError(400, "Indica el nuevo porcentaje de equipos o las sedes a las que ofrecerla.");
    done = " se amplió.";
  } else if (action == "pause") {
    change.estado = "pausada";
    done = " quedó en pausa: no se ofrece a ningún equipo nuevo.";
  } else {
    change.estado = "activa";
    done = " se reanudó.";
  }
  store::Release after;
  switch (ctx.s.store.change_rollout(id, change, &after)) {
    case store::Outcome::NotFound: throw ApiError(404, "No hay ninguna actualización publicada con ese id.");
    case store::Outcome::Refused:
      throw ApiError(
          409,
          "Una distribución solo se amplía: no se puede bajar el porcentaje ni quitar sedes o equipos. "
          "Para detenerla, ponla en pausa o retírala.");
    default: break;
  }
  return ok({{"message", release_label(after) + done},
             {"id", after.id},
             {"porcentaje", after.porcentaje},
             {"estado", after.estado}});
}

// What a workstation reports after trying to install a release: installed
// (with the version it runs afterwards) or failed (with the reason). Only
// registered workstations the release was offered to count; each counts
// once per release.
Json report_update_result(Context& ctx) {
  const auto device = device_query(ctx.in);
  if (!device) throw ApiError(400, "Falta el identificador del equipo.");
  const auto target_text = ctx.in.required_text("version", 100);
  const auto target = parse_semver(strip_tag_v(target_text));
  if (!target) throw ApiError(400, "La versión debe tener la forma MAYOR.MENOR.PARCHE (por ejemplo 1.8.0).");
  const auto resultado = trim(ctx.in.required_text("resultado", 20));
  store::UpdateResult result;
  result.device_id = *device;
  if (resultado == "instalada") {
    result.instalada = true;
  } else if (resultado != "fallida") {
    throw ApiError(400, "El resultado debe ser instalada o fallida.");
  }
  const auto running = trim(ctx.in.optional_text("version_actual", 100));
  if (!running.empty()) {
    const auto v = parse_semver(strip_tag_v(running));
    if (!v) throw ApiError(400, "La versión del equipo debe tener la forma MAYOR.MENOR.PARCHE.");
    result.version = v->to_string();
  }
  if (result.instalada && result.version.empty())
    throw ApiError(400, "Indica la versión que el equipo ejecuta tras instalar.");
  if (!result.instalada) {
    result.motivo = trim(ctx.in.optional_text("motivo", kReasonMax * 4));
    // Reasons are grouped by their text in the panel: one line, bounded.
    for (auto& c : result.motivo)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    if (result.motivo.empty()) result.motivo = "Sin motivo indicado";
    result.motivo = first_chars(std::move(result.motivo), kReasonMax);
  }
  // A forged report (from a workstation registered for the purpose, say)
  // counts only if the release was offered to that workstation.
  const auto sede = ctx.s.store.site_of_device(result.device_id);
  const auto answer = ctx.s.store.record_update_result(
      target->to_string(), result,
      [&](const store::Release& r) { return in_rollout(r, result.device_id, sede); });
  if (answer.outcome == store::Outcome::NotFound)
    throw ApiError(404, "No se publicó ninguna actualización con la versión " + target->to_string() + ".");
  if (answer.outcome == store::Outcome::Refused) throw ApiError(404, "El equipo no está registrado.");
  if (answer.outcome == store::Outcome::Conflict)
    throw ApiError(409, "La versión " + target->to_string() + " no se ofreció a este equipo.");
  return ok({{"message", answer.repeated ? "El resultado ya estaba registrado." : "Resultado registrado."},
             {"repetido", answer.repeated},
             {"detenida", answer.stopped}});
}

Json releases_post(Context& ctx) {
  const auto action = trim(ctx.in.optional_text("action", 20));
  if (action == "withdraw" || action == "delete") return withdraw_release(ctx);
  if (action == "widen" || action == "pause" || action == "resume") return change_rollout(ctx, action);
  if (action != "create") throw ApiError(400, "Acción no válida.");
  const auto& who = ctx.require(Access::Admin);
  const auto version_text = ctx.in.required_text("version", 100);
  auto version = parse_semver(strip_tag_v(version_text));
  if (!version) throw ApiError(400, "La versión debe tener la forma MAYOR.MENOR.PARCHE (por ejemplo 1.8.0).");
  const auto notas = ctx.in.optional_text("notas", 20000);
  const auto firma = signature_field(ctx.in);
  const auto porcentaje = percentage_field(ctx.in).value_or(100);
  auto destino = target_field(ctx).value_or(store::Target{});
  const auto max_fallos = max_failures_field(ctx.in);
  if (porcentaje == 0 && destino.everyone())
    throw ApiError(
        400, "Elige a qué equipos ofrecerla: un porcentaje mayor que 0 o al menos una sede o un equipo.");
  const auto* pkg = ctx.in.file("zip");
  if (!pkg || pkg->bytes.empty()) throw ApiError(400, "Falta el paquete de la actualización (zip).");
  if (pkg->bytes.size() > ctx.s.config.max_release_package_bytes)
    throw ApiError(
        413, "El paquete supera el límite de " + size_text(ctx.s.config.max_release_package_bytes) + ".");
  auto recognised = recognise_package(pkg->bytes);
  if (auto* r = std::get_if<PackageRefusal>(&recognised)) throw ApiError(415, r->message);
  const auto& kind = std::get<RecognisedPackage>(recognised);
  check_package_like_the_widget(ctx.s.config, pkg->bytes, kind);
  check_signature(ctx.s.config, pkg->bytes, firma);

  store::Release rel;
  rel.version = version->to_string();
  rel.notas = notas;
  rel.plataforma = kind.target;
  rel.firma = firma;
  rel.created_by = who.user_id;
  rel.porcentaje = porcentaje;
  rel.destino = std::move(destino);
  rel.max_fallos = max_fallos;
  rel.archivo = ctx.s.files.save(FileArea::Releases, pkg->bytes, kind.extension);
  std::string newest_seen;
  store::Id id = 0;
  store::Outcome outcome;
  try {
    outcome = ctx.audited(ctx.audit_entry("version_publicada", rel.version, rel.plataforma), [&] {
      return ctx.s.store.create_release(
          rel,
          [&](const std::optional<std::string>& newest) {
            if (!newest) return true;
            newest_seen = *newest;
            auto prev = parse_semver(*newest);
            return !prev || compare_precedence(*version, *prev) > 0;
          },
          &id);
    });
  } catch (...) {
    ctx.s.files.remove(rel.archivo);
    throw;
  }
  if (outcome != store::Outcome::Done) {
    ctx.s.files.remove(rel.archivo);
    throw ApiError(
        409, "La versión " + rel.version + " no es más reciente que la publicada (" + newest_seen + ").");
  }
  return ok({{"message", porcentaje >= 100 ? "Actualización publicada correctamente."
                                           : "Actualización publicada para una parte de los equipos."},
             {"id", id},
             {"version", rel.version},
             {"plataforma", rel.plataforma}});
}

Json create_ticket(Context& ctx) {
  store::Ticket t;
  t.nombre = ctx.in.required_text("nombre", 200);
  t.descripcion = ctx.in.required_text("descripcion", 5000);
  const auto* f = ctx.in.file("foto");
  if (f && !f->bytes.empty()) {
    const auto& cfg = ctx.s.config;
    auto kind = check_image_upload(f->bytes, cfg.max_ticket_photo_bytes, cfg.max_image_pixels);
    if (auto* r = std::get_if<ImageRefusal>(&kind)) throw ApiError(r->status, r->message);
    // Decoding a small copy proves the whole picture is readable; the
    // photo itself is kept as sent.
    auto check = make_webp_copy(f->bytes, 64);
    if (auto* r = std::get_if<ImageRefusal>(&check)) throw ApiError(r->status, r->message);
    t.foto = ctx.s.files.save(FileArea::Tickets, f->bytes, std::get<ImageKind>(kind).extension);
  }
  try {
    // The filing workstation keeps this key to read the answer later; the
    // store keeps only its digest.
    const auto key = store::new_session_token();
    const auto id = ctx.s.store.create_ticket(t, store::token_digest(key));
    return ok({{"message", "Ticket de soporte enviado correctamente."}, {"id", id}, {"clave", key}});
  } catch (...) {
    if (t.foto) ctx.s.files.remove(*t.foto);
    throw;
  }
}

Json list_tickets(Context& ctx) {
  Json list = Json::array();
  const auto base = ctx.s.config.api_base_url();
  for (const auto& t : ctx.s.store.list_tickets()) list.push_back(ticket_json(t, base));
  return ok({{"data", std::move(list)}});
}

constexpr std::size_t kAnswerMax = 5000;
constexpr std::size_t kOwnedTicketsMax = 50;

std::optional<std::string> ticket_state_field(const Input& in, bool required) {
  const auto estado = trim(in.optional_text("estado", 20));
  if (estado.empty() && !required) return std::nullopt;
  if (estado != "resuelto" && estado != "nuevo") throw ApiError(400, "El estado debe ser resuelto o nuevo.");
  return estado;
}

// A state change, or an answer for the workstation that filed the ticket
// (with a state change when one is named).
Json update_ticket(Context& ctx) {
  const auto id = ctx.in.required_id("id");
  if (ctx.in.text("respuesta")) {
    const auto respuesta = trim(ctx.in.optional_text("respuesta", kAnswerMax));
    if (respuesta.empty()) throw ApiError(400, "Escribe la respuesta para el equipo.");
    const auto estado = ticket_state_field(ctx.in, false);
    if (!ctx.audited(ctx.audit_entry("ticket_respondido", std::to_string(id),
                                     estado ? "estado " + *estado : std::string()),
                     [&] {
                       return ctx.s.store.answer_ticket(
                           id, respuesta, estado ? std::optional<std::string_view>(*estado) : std::nullopt);
                     }))
      throw ApiError(404, "Ticket no encontrado.");
    return ok({{"message", "Respuesta enviada."}});
  }
  const auto estado = ticket_state_field(ctx.in, true);
  if (!ctx.audited(ctx.audit_entry("ticket_estado", std::to_string(id), "estado " + *estado),
                   [&] { return ctx.s.store.set_ticket_state(id, *estado); }))
    throw ApiError(404, "Ticket no encontrado.");
  return ok({{"message", "Ticket actualizado."}});
}

// The tickets a workstation filed, each named by its id and the key it got
// at filing: their state and answer. Pairs that match nothing are left out,
// so nothing tells a wrong key from a deleted ticket.
Json owned_tickets(Context& ctx) {
  const auto text = ctx.in.text("tickets");
  if (!text) throw ApiError(400, "Falta la lista de solicitudes.");
  const auto parsed = parse_json_bounded(*text);
  if (!parsed || !parsed->is_array()) throw ApiError(400, "La lista de solicitudes no es válida.");
  if (parsed->size() > kOwnedTicketsMax)
    throw ApiError(400,
                   "Se pueden consultar como máximo " + std::to_string(kOwnedTicketsMax) + " solicitudes.");
  Json list = Json::array();
  for (const auto& e : *parsed) {
    if (!e.is_object()) continue;
    const auto id = e.find("id");
    const auto key = e.find("clave");
    if (id == e.end() || key == e.end() || !key->is_string()) continue;
    std::optional<std::int64_t> n;
    if (id->is_number_integer())
      n = id->get<std::int64_t>();
    else if (id->is_string())
      n = parse_int(id->get<std::string>());
    const auto& k = key->get_ref<const std::string&>();
    if (!n || *n <= 0 || k.empty() || k.size() > 256) continue;
    if (auto t = ctx.s.store.find_owned_ticket(*n, store::token_digest(k)))
      list.push_back(ticket_json(*t, ctx.s.config.api_base_url()));
  }
  return ok({{"tickets", std::move(list)}});
}

}  // namespace

void add_support_routes(RouteTable& t, const Config& c) {
  const auto small = c.max_form_bytes;
  // Publishing needs an administrator (checked by the handler, after the
  // action is known); only one may send a package.
  t["actualizaciones.php"] = {
      {{"GET", {Access::Public, releases_get}}, {"POST", {Access::Public, releases_post}}},
      c.max_release_package_bytes + small,
      Access::Admin};
  t["resultado_actualizacion.php"] = {{{"POST", {Access::Public, report_update_result}}}, small};
  t["create_soporte.php"] = {{{"POST", {Access::Public, create_ticket}}}, c.max_ticket_photo_bytes + small};
  t["get_soportes.php"] = {{{"GET", {Access::Admin, list_tickets}}}, small};
  t["update_soporte.php"] = {{{"POST", {Access::Admin, update_ticket}}}, small};
  t["mis_soportes.php"] = {{{"POST", {Access::Public, owned_tickets}}}, small};
}

}  // namespace orbia::api
