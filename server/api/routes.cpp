#include "routes.h"

#include <algorithm>
#include <stdexcept>

#include "log.h"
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
  if (access == Access::Staff && !who->is_staff())
    return ApiError(403, "No tienes permiso para esta acción.");
  return std::nullopt;
}

std::string forwarded_client(const std::string& remote, std::string_view forwarded_for,
                             const std::vector<std::string>& trusted) {
  const auto is_trusted = [&](std::string_view a) {
    return std::find(trusted.begin(), trusted.end(), a) != trusted.end();
  };
  if (!is_trusted(remote)) return remote;
  std::string nearest = remote;
  std::size_t end = forwarded_for.size();
  while (end > 0) {
    const std::size_t comma = forwarded_for.rfind(',', end - 1);
    const std::size_t begin = comma == std::string_view::npos ? 0 : comma + 1;
    const auto hop = trim(forwarded_for.substr(begin, end - begin));
    if (!hop.empty()) {
      nearest = hop;
      if (!is_trusted(hop)) break;
    }
    if (comma == std::string_view::npos) break;
    end = comma;
  }
  return nearest.substr(0, 100);
}

std::string Context::client_address() const {
  if (s.config.trusted_proxies.empty()) return req.remote_addr;
  return forwarded_client(req.remote_addr, req.header("X-Forwarded-For"), s.config.trusted_proxies);
}

store::AuditEntry Context::audit_entry(std::string_view action, std::string_view target,
                                       std::string_view detail) {
  const auto& who = identity();
  return audit_entry_as(who ? std::optional<store::Id>(who->user_id) : std::nullopt,
                        who ? who->username : std::string(), action, target, detail);
}

store::AuditEntry Context::audit_entry_as(std::optional<store::Id> user_id, std::string_view username,
                                          std::string_view action, std::string_view target,
                                          std::string_view detail) {
  return {.user_id = user_id,
          .username = std::string(username),
          .action = std::string(action),
          .target = std::string(target),
          .detail = std::string(detail),
          .address = client_address()};
}

void Context::record_audit(const store::AuditEntry& entry) {
  try {
    s.store.record_audit(entry);
  } catch (const std::exception& ex) {
    log_event("error", {{"event", "audit_failed"}, {"action", entry.action}, {"error", ex.what()}});
  }
}

void audit_names_new_row(store::AuditEntry& e, const store::WriteFacts& facts) {
  if (facts.new_id) e.target = std::to_string(*facts.new_id);
}

ApiError stale_edit(std::string_view what) {
  return ApiError(409,
                  "Otra persona guardó cambios en " + std::string(what) +
                      " mientras editabas. Recarga para ver sus cambios o sobrescríbelos con los tuyos.");
}

const store::SessionIdentity& Context::require(Access access) {
  if (access == Access::Public) throw std::logic_error("require() is for staff and administrator access");
  const auto& who = identity();
  if (auto refusal = access_refusal(who, !req.header("Authorization").empty(), access)) throw *refusal;
  return *who;
}

}  // namespace orbia::api
