// Releases (actualizaciones.php) and support tickets (create_soporte.php,
// get_soportes.php, update_soporte.php).
#include <sodium.h>

#include "images.h"
#include "packages.h"
#include "render.h"
#include "routes.h"
#include "semver.h"

namespace orbia::api {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";

std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  return out;
}

std::optional<std::string> base64_decode(std::string_view b64) {
  std::string bin(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), b64.data(), b64.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bin.resize(len);
  return bin;
}

std::string base64_encode(std::string_view bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// A Minisign signature file: untrusted comment, signature, trusted comment,
// global signature.
bool looks_like_minisign(std::string_view text) {
  if (text.substr(0, kUntrusted.size()) != kUntrusted) return false;
  return text.find("\ntrusted comment:") != std::string_view::npos;
}

// The manifest carries the signature as base64 of the whole signature file.
// Publishers paste either that, or the file's own text; both are taken.
std::string signature_field(const Input& in) {
  const auto raw = in.required_text("firma", 10000);
  if (looks_like_minisign(raw)) {
    // Form fields and text areas travel with CRLF line ends; a signature
    // file has LF ones, and its trusted comment is signed without a CR.
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    if (text.back() != '\n') text += '\n';
    return base64_encode(text);
  }
  const auto compact = without_blanks(raw);
  if (auto decoded = base64_decode(compact); decoded && looks_like_minisign(*decoded)) return compact;
  throw ApiError(400,
                 "La firma no tiene el formato de Minisign: pega el contenido del archivo .sig o su versión en "
                 "base64.");
}

Json list_releases(Context& ctx) {
  Json list = Json::array();
  const auto base = ctx.s.config.api_base_url();
  for (const auto& r : ctx.s.store.list_releases()) list.push_back(release_json(r, base));
  return ok({{"actualizaciones", std::move(list)}});
}

Json releases_get(Context& ctx) {
  const auto action = trim(ctx.in.optional_text("action", 20));
  if (action == "list" || action.empty()) return list_releases(ctx);
  if (action == "create") throw ApiError(405, "Para publicar una actualización usa POST.");
  throw ApiError(400, "Acción no válida.");
}

Json releases_post(Context& ctx) {
  const auto action = trim(ctx.in.optional_text("action", 20));
  if (action != "create") throw ApiError(400, "Acción no válida.");
  const auto& who = ctx.require(Access::Admin);
  const auto version_text = ctx.in.required_text("version", 100);
  auto version = parse_semver(version_text);
  if (!version) throw ApiError(400, "La versión debe tener la forma MAYOR.MENOR.PARCHE (por ejemplo 1.8.0).");
  const auto notas = ctx.in.optional_text("notas", 20000);
  const auto firma = signature_field(ctx.in);
  const auto* pkg = ctx.in.file("zip");
  if (!pkg || pkg->content.empty()) throw ApiError(400, "Falta el paquete de la actualización (zip).");
  if (pkg->content.size() > ctx.s.config.max_release_package_bytes)
    throw ApiError(413, "El paquete supera el límite de " +
                            std::to_string(ctx.s.config.max_release_package_bytes / (1024 * 1024)) + " MiB.");
  auto recognised = recognise_package(pkg->content);
  if (auto* r = std::get_if<PackageRefusal>(&recognised)) throw ApiError(415, r->message);
  const auto& kind = std::get<RecognisedPackage>(recognised);

  store::Release rel;
  rel.version = version->to_string();
  rel.notas = notas;
  rel.plataforma = kind.target;
  rel.firma = firma;
  rel.created_by = who.user_id;
  rel.archivo = ctx.s.files.save(FileArea::Releases, pkg->content, kind.extension);
  std::string newest_seen;
  store::Id id = 0;
  store::Outcome outcome;
  try {
    outcome = ctx.s.store.create_release(
        rel,
        [&](const std::optional<std::string>& newest) {
          if (!newest) return true;
          newest_seen = *newest;
          auto prev = parse_semver(*newest);
          return !prev || compare_semver(*version, *prev) > 0;
        },
        &id);
  } catch (...) {
    ctx.s.files.remove(rel.archivo);
    throw;
  }
  if (outcome != store::Outcome::Done) {
    ctx.s.files.remove(rel.archivo);
    throw ApiError(409, "La versión " + rel.version + " no es más reciente que la publicada (" + newest_seen + ").");
  }
  return ok({{"message", "Actualización publicada correctamente."},
             {"id", id},
             {"version", rel.version},
             {"plataforma", rel.plataforma}});
}

Json create_ticket(Context& ctx) {
  store::Ticket t;
  t.nombre = ctx.in.required_text("nombre", 200);
  t.descripcion = ctx.in.required_text("descripcion", 5000);
  const auto* f = ctx.in.file("foto");
  if (f && !f->content.empty()) {
    const auto& cfg = ctx.s.config;
    if (f->content.size() > cfg.max_ticket_photo_bytes)
      throw ApiError(413, "La imagen no debe pesar más de " + std::to_string(cfg.max_ticket_photo_bytes / (1024 * 1024)) +
                              " MB.");
    auto kind = inspect_image(f->content, cfg.max_image_pixels);
    if (auto* r = std::get_if<ImageRefusal>(&kind)) throw ApiError(r->status, r->message);
    // Decoding a small copy proves the whole picture is readable; the
    // photo itself is kept as sent.
    auto check = make_webp_copy(f->content, 64);
    if (auto* r = std::get_if<ImageRefusal>(&check)) throw ApiError(r->status, r->message);
    t.foto = ctx.s.files.save(FileArea::Tickets, f->content, std::get<ImageKind>(kind).extension);
  }
  try {
    const auto id = ctx.s.store.create_ticket(t);
    return ok({{"message", "Ticket de soporte enviado correctamente."}, {"id", id}});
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

Json update_ticket(Context& ctx) {
  const auto id = ctx.in.required_id("id");
  const auto estado = trim(ctx.in.optional_text("estado", 20));
  if (estado != "resuelto" && estado != "nuevo") throw ApiError(400, "El estado debe ser resuelto o nuevo.");
  if (!ctx.s.store.set_ticket_state(id, estado)) throw ApiError(404, "Ticket no encontrado.");
  return ok({{"message", "Ticket actualizado."}});
}

}  // namespace

void add_support_routes(RouteTable& t, const Config& c) {
  const auto small = c.max_form_bytes;
  t["actualizaciones.php"] = {{{"GET", {Access::Public, releases_get}}, {"POST", {Access::Public, releases_post}}},
                              c.max_release_package_bytes + small};
  t["create_soporte.php"] = {{{"POST", {Access::Public, create_ticket}}}, c.max_ticket_photo_bytes + small};
  t["get_soportes.php"] = {{{"GET", {Access::Admin, list_tickets}}}, small};
  t["update_soporte.php"] = {{{"POST", {Access::Admin, update_ticket}}}, small};
}

}  // namespace orbia::api
