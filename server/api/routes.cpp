#include "routes.h"

#include <stdexcept>

#include "request_log.h"

namespace orbia::api {

Json ok(Json extra) {
  Json out;
  out["success"] = true;
  for (auto& [k, v] : extra.items()) out[k] = v;
  return out;
}

const std::optional<store::SessionIdentity>& Context::identity() {
  if (!resolved_) {
    resolved_ = true;
    if (const auto token = bearer_token(req.header("Authorization"))) {
      who_ = s.store.resolve_session(*token);
      if (who_) current_request_log().user_id = who_->user_id;
    }
  }
  return who_;
}

void Context::preset_identity(std::optional<store::SessionIdentity> who) {
  resolved_ = true;
  who_ = std::move(who);
  if (who_) current_request_log().user_id = who_->user_id;
}

std::optional<ApiError> access_refusal(const std::optional<store::SessionIdentity>& who, bool token_sent,
                                       Access access) {
  if (access == Access::Public) return std::nullopt;
  if (!who)
    return ApiError(401, token_sent ? "Tu sesión no es válida o expiró. Inicia sesión de nuevo."
                                    : "Debes iniciar sesión para esta acción.");
  if (access == Access::Admin && !who->is_admin())
    return ApiError(403, "Solo un administrador puede realizar esta acción.");
  if (access == Access::Staff && !who->is_staff()) return ApiError(403, "No tienes permiso para esta acción.");
  return std::nullopt;
}

ApiError stale_edit(std::string_view what) {
  return ApiError(409, "Otra persona guardó cambios en " + std::string(what) +
                           " mientras editabas. Recarga para ver sus cambios o sobrescríbelos con los tuyos.");
}

const store::SessionIdentity& Context::require(Access access) {
  if (access == Access::Public) throw std::logic_error("require() is for staff and administrator access");
  const auto& who = identity();
  if (auto refusal = access_refusal(who, !req.header("Authorization").empty(), access)) throw *refusal;
  return *who;
}

}  // namespace orbia::api
