// Accounts and the passwords the page checks: login.php (and logout.php),
// users, laboratories, and the exit password.
#include <glib.h>

#include <memory>

#include "clock.h"
#include "passwords.h"
#include "render.h"
#include "routes.h"
#include "session_tokens.h"

namespace orbia::api {

namespace {

constexpr const char* kExitPasswordKey = "exit_password_hash";
constexpr const char* kLoginRefusal = "Usuario o contraseña incorrectos.";
constexpr std::size_t kPasswordMaxBytes = 1024;
// No account name is longer (names are looked up up to this length): a
// longer one is refused before it becomes a key of the guessing protection.
constexpr std::size_t kUsernameMaxBytes = 200;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Laboratory and site names compare the way people search them: letter case
// and accents aside, so "ÁBACO", "abaco" and "Ábaco" are the same laboratory.
std::string fold_name(std::string_view s) {
  std::unique_ptr<gchar, decltype(&g_free)> decomposed(
      g_utf8_normalize(s.data(), static_cast<gssize>(s.size()), G_NORMALIZE_ALL), &g_free);
  if (!decomposed) return ascii_lower(s);
  std::string bare;
  for (const gchar* p = decomposed.get(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    const auto type = g_unichar_type(c);
    if (type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_SPACING_MARK ||
        type == G_UNICODE_ENCLOSING_MARK)
      continue;
    bare.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(bare.c_str(), -1), &g_free);
  return folded ? std::string(folded.get()) : ascii_lower(bare);
}

namespace {

// Account names compare with letter case aside in every script, not only in
// ASCII as the store's NOCASE column does: "Ábaco" and "ábaco" are one name.
std::string fold_case(std::string_view s) {
  std::unique_ptr<gchar, decltype(&g_free)> composed(
      g_utf8_normalize(s.data(), static_cast<gssize>(s.size()), G_NORMALIZE_DEFAULT_COMPOSE), &g_free);
  if (!composed) return ascii_lower(s);
  std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(composed.get(), -1), &g_free);
  return folded ? std::string(folded.get()) : ascii_lower(s);
}

[[noreturn]] void throttled(Context& ctx, std::int64_t wait_ms) {
  const auto seconds = (wait_ms + 999) / 1000;
  ctx.res.set_header("Retry-After", std::to_string(seconds));
  throw ApiError(429, "Demasiados intentos fallidos. Espera " + std::to_string(seconds) +
                          " s antes de volver a intentarlo.");
}

// A wrong answer was counted when its attempt was reserved; the wait it
// earns runs from now, when the answer is known, not from when the slow check
// began.
void restart_wait(Context& ctx, const std::vector<GuessThrottle::Key>& keys) {
  ctx.s.throttle.forgive(keys);
  ctx.s.throttle.record_failure(keys);
}

std::string password_field(const Input& in) {
  auto pw = in.text("password");
  if (!pw || pw->empty()) throw ApiError(400, "Falta la contraseña.");
  if (pw->size() > kPasswordMaxBytes) throw ApiError(400, "La contraseña es demasiado larga.");
  return *pw;
}

Json login(Context& ctx) {
  auto name_text = ctx.in.text("username");
  const std::string username = name_text ? trim(*name_text) : std::string();
  if (username.empty()) throw ApiError(400, "Falta el usuario.");
  if (username.size() > kUsernameMaxBytes) throw ApiError(400, "El usuario es demasiado largo.");
  const std::string password = password_field(ctx.in);
  const int free = ctx.s.config.throttle_free_failures;
  const std::vector<GuessThrottle::Key> keys = {{"login-user:" + ascii_lower(username), free},
                                                {"login-addr:" + ctx.client_address(), free * 4}};
  // Counted before the slow check: guesses sent side by side see each other.
  if (auto wait = ctx.s.throttle.reserve(keys); wait > 0) throttled(ctx, wait);

  auto creds = ctx.s.store.find_credentials(username);
  if (!creds) {
    burn_verification_time(password);
    restart_wait(ctx, keys);
    ctx.record_audit(ctx.audit_entry_as(std::nullopt, username, "sesion_fallida", "", "usuario inexistente"));
    throw ApiError(401, kLoginRefusal);
  }
  if (!verify_password(password, creds->password_hash)) {
    restart_wait(ctx, keys);
    ctx.record_audit(ctx.audit_entry_as(creds->user.id, creds->user.username, "sesion_fallida", "",
                                        "contraseña incorrecta"));
    throw ApiError(401, kLoginRefusal);
  }
  // The account's count starts over; the address keeps its other failures.
  ctx.s.throttle.record_success({keys[0]});
  ctx.s.throttle.forgive({keys[1]});

  const auto token = store::new_session_token();
  const auto expires = store::unix_now() + ctx.s.config.session_ttl_seconds;
  ctx.audited(ctx.audit_entry_as(creds->user.id, creds->user.username, "sesion_iniciada"),
              [&] { ctx.s.store.create_session(creds->user.id, store::token_digest(token), expires); });
  Json user = user_json(creds->user);
  user["token"] = token;
  return ok({{"message", "Sesión iniciada correctamente."}, {"user", std::move(user)}});
}

Json logout(Context& ctx) {
  if (const auto token = bearer_token(ctx.req.header("Authorization")))
    ctx.s.store.revoke_session(store::token_digest(*token));
  return ok({{"message", "Sesión cerrada."}});
}

Json list_users(Context& ctx) {
  Json list = Json::array();
  for (const auto& u : ctx.s.store.list_users()) list.push_back(listed_user_json(u));
  return ok({{"usuarios", std::move(list)}});
}

constexpr const char* kRoleRefusal = "El rol debe ser administrador o moderador.";

std::string new_password_field(const Input& in) {
  auto password = password_field(in);
  if (utf8_length(password) < 8) throw ApiError(400, "La contraseña debe tener al menos 8 caracteres.");
  return password;
}

Json create_user(Context& ctx) {
  const auto username = ctx.in.required_text("username", 50);
  for (unsigned char c : username)
    if (c < 0x20 || c == 0x7f) throw ApiError(400, "El nombre de usuario tiene caracteres no permitidos.");
  if (utf8_length(username) < 3)
    throw ApiError(400, "El nombre de usuario debe tener al menos 3 caracteres.");
  const auto password = new_password_field(ctx.in);
  const auto role = trim(ctx.in.optional_text("role", 20));
  if (role != "administrador" && role != "moderador") throw ApiError(400, kRoleRefusal);
  const auto key = fold_case(username);
  for (const auto& u : ctx.s.store.list_users())
    if (fold_case(u.username) == key) throw ApiError(409, "Ese nombre de usuario ya existe.");
  store::Id id = 0;
  const auto hash = hash_password(password);
  const auto outcome = ctx.audited(ctx.audit_entry("usuario_creado", username, "rol " + role),
                                   [&] { return ctx.s.store.create_user(username, hash, role, &id); });
  if (outcome == store::Outcome::Conflict) throw ApiError(409, "Ese nombre de usuario ya existe.");
  return ok({{"message", "Usuario registrado."}, {"id", id}});
}

Json delete_user(Context& ctx) {
  const auto& who = ctx.require(Access::Admin);
  const auto target = ctx.in.required_id("user_id");
  using K = store::DeleteUserResult::Kind;
  const auto before = ctx.s.store.find_user(target);
  const auto result =
      ctx.audited(ctx.audit_entry("usuario_eliminado", before ? before->username : std::to_string(target)),
                  [&] { return ctx.s.store.delete_user(target, who.user_id); });
  switch (result.kind) {
    case K::Self: throw ApiError(409, "No puedes eliminar tu propia cuenta.");
    case K::LastAdmin: throw ApiError(409, "No se puede eliminar al último administrador.");
    case K::NotFound: throw ApiError(404, "Usuario no encontrado.");
    case K::Deleted: break;
  }
  return ok({{"message", "Usuario eliminado."}});
}

// An administrator changes an account's role or sets a new password for it
// (the account's other sessions end, so a leaked password stops working).
Json update_user(Context& ctx) {
  const auto& who = ctx.require(Access::Admin);
  const auto target = ctx.in.required_id("user_id");
  store::UserChange change;
  if (const auto role = trim(ctx.in.optional_text("role", 20)); !role.empty()) {
    if (role != "administrador" && role != "moderador") throw ApiError(400, kRoleRefusal);
    change.role = role;
  }
  if (const auto pw = ctx.in.text("password"); pw && !pw->empty())
    change.password_hash = hash_password(new_password_field(ctx.in));
  if (!change.role && !change.password_hash)
    throw ApiError(400, "Indica el nuevo rol o la nueva contraseña.");
  if (target == who.user_id && change.role && *change.role != who.role)
    throw ApiError(409, "No puedes cambiar tu propio rol.");
  if (target == who.user_id)
    if (const auto token = bearer_token(ctx.req.header("Authorization")))
      change.keep_session_digest = store::token_digest(*token);
  change.expected_version = ctx.in.optional_id("version");
  std::string what;
  if (change.role) what = "rol " + *change.role;
  if (change.password_hash) what += std::string(what.empty() ? "" : ", ") + "contraseña nueva";
  const auto before = ctx.s.store.find_user(target);
  switch (ctx.audited(
      ctx.audit_entry("usuario_modificado", before ? before->username : std::to_string(target), what),
      [&] { return ctx.s.store.update_user(target, change); })) {
    case store::Outcome::NotFound: throw ApiError(404, "Usuario no encontrado.");
    case store::Outcome::Refused: throw ApiError(409, "No se puede quitar el rol al último administrador.");
    case store::Outcome::Stale: throw stale_edit("esta cuenta");
    default: break;
  }
  auto stored = ctx.s.store.find_user(target);
  return ok(
      {{"message", "Usuario actualizado."}, {"usuario", stored ? listed_user_json(*stored) : Json(nullptr)}});
}

Json laboratories_get(Context& ctx) {
  const auto action = trim(ctx.in.optional_text("action", 20));
  Json list = Json::array();
  if (action == "list" || action.empty()) {
    for (const auto& l : ctx.s.store.list_laboratories()) list.push_back(laboratory_json(l));
  } else if (action == "search") {
    const auto q = trim(ctx.in.optional_text("q", 150));
    if (!q.empty())
      for (const auto& l : ctx.s.store.search_laboratories(fold_name(q), 20))
        list.push_back(laboratory_json(l));
  } else if (action == "create") {
    throw ApiError(405, "Para crear un laboratorio usa POST.");
  } else {
    throw ApiError(400, "Acción no válida.");
  }
  return ok({{"laboratorios", std::move(list)}});
}

// Renaming is for administrators: every promotion of the laboratory shows
// the new name.
Json rename_laboratory(Context& ctx) {
  ctx.require(Access::Admin);
  const auto id = ctx.in.required_id("id");
  const auto nombre = ctx.in.required_text("nombre", 150);
  switch (ctx.s.store.rename_laboratory(id, nombre, fold_name(nombre), ctx.in.optional_id("version"))) {
    case store::Outcome::NotFound: throw ApiError(404, "Laboratorio no encontrado.");
    case store::Outcome::Conflict: throw ApiError(409, "Ya existe un laboratorio con ese nombre.");
    case store::Outcome::Stale: throw stale_edit("este laboratorio");
    default: break;
  }
  return ok({{"message", "Laboratorio renombrado."}, {"id", id}});
}

Json laboratories_post(Context& ctx) {
  const auto& who = ctx.require(Access::Staff);
  const auto action = trim(ctx.in.optional_text("action", 20));
  if (action == "rename") return rename_laboratory(ctx);
  if (action != "create") throw ApiError(400, "Acción no válida.");
  const auto nombre = ctx.in.required_text("nombre", 150);
  store::Id id = 0;
  if (ctx.s.store.create_laboratory(nombre, fold_name(nombre), who.user_id, &id) == store::Outcome::Conflict)
    throw ApiError(409, "Ya existe un laboratorio con ese nombre.");
  return ok({{"message", "Laboratorio creado."}, {"id", id}});
}

Json verify_exit_password(Context& ctx) {
  const auto password = password_field(ctx.in);
  const std::vector<GuessThrottle::Key> keys = {
      {"exit-addr:" + ctx.client_address(), ctx.s.config.throttle_free_failures}};
  if (auto wait = ctx.s.throttle.reserve(keys); wait > 0) throttled(ctx, wait);
  auto hash = ctx.s.store.get_setting(kExitPasswordKey);
  // Until an administrator sets one, nothing can close a workstation online.
  if (!hash) {
    ctx.s.throttle.forgive(keys);
    throw ApiError(
        409,
        "Aún no hay contraseña de salida. Un administrador debe establecerla desde \"Contraseña Salida\".");
  }
  if (!verify_password(password, *hash)) {
    restart_wait(ctx, keys);
    throw ApiError(401, "Contraseña incorrecta.");
  }
  ctx.s.throttle.record_success(keys);
  return ok({{"message", "Contraseña correcta."}});
}

Json set_exit_password(Context& ctx) {
  const auto password = password_field(ctx.in);
  if (utf8_length(password) < 6)
    throw ApiError(400, "La contraseña de salida debe tener al menos 6 caracteres.");
  const auto hash = hash_password(password);
  ctx.audited(ctx.audit_entry("contrasena_salida"), [&] { ctx.s.store.set_setting(kExitPasswordKey, hash); });
  return ok({{"message", "Contraseña global actualizada."}});
}

}  // namespace

void set_exit_password_hash(store::Store& store, const std::string& password) {
  store.set_setting(kExitPasswordKey, hash_password(password));
}

void add_account_routes(RouteTable& t, const Config& c) {
  const auto small = c.max_form_bytes;
  t["login.php"] = {{{"POST", {Access::Public, login}}}, small};
  t["logout.php"] = {{{"POST", {Access::Public, logout}}}, small};
  t["get_usuarios.php"] = {{{"GET", {Access::Admin, list_users}}}, small};
  t["create_usuario.php"] = {{{"POST", {Access::Admin, create_user}}}, small};
  t["delete_usuario.php"] = {{{"POST", {Access::Admin, delete_user}}}, small};
  t["update_usuario.php"] = {{{"POST", {Access::Admin, update_user}}}, small};
  t["laboratorios.php"] = {
      {{"GET", {Access::Staff, laboratories_get}}, {"POST", {Access::Staff, laboratories_post}}}, small};
  t["verify_admin_password.php"] = {{{"POST", {Access::Public, verify_exit_password}}}, small};
  t["set_exit_password.php"] = {{{"POST", {Access::Admin, set_exit_password}}}, small};
}

}  // namespace orbia::api
