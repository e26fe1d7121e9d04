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
    if (const auto token = bearer_token(req.get_header_value("Authorization"))) {
      who_ = s.store.resolve_session(*token);
      if (who_) current_request_log().user_id = who_->user_id;
    }
  }
  return who_;
}

const store::SessionIdentity& Context::require(Access access) {
  if (access == Access::Public) throw std::logic_error("require() is for staff and administrator access");
  const auto& who = identity();
  if (!who) {
    const bool sent = !req.get_header_value("Authorization").empty();
    throw ApiError(401, sent ? "Tu sesión no es válida o expiró. Inicia sesión de nuevo."
                             : "Debes iniciar sesión para esta acción.");
  }
  if (access == Access::Admin && !who->is_admin())
    throw ApiError(403, "Solo un administrador puede realizar esta acción.");
  if (access == Access::Staff && !who->is_staff()) throw ApiError(403, "No tienes permiso para esta acción.");
  return *who;
}

}  // namespace orbia::api
