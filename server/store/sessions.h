// Who a session token belongs to. The HTTP API and the realtime relay both
// accept the bearer token that login.php hands out; this is the one question
// they ask the store about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbia::store {

// The account behind a live session. `role` is "administrador" or "moderador".
struct SessionIdentity {
  std::int64_t user_id = 0;
  std::string username;
  std::string role;

  bool is_admin() const { return role == "administrador"; }
  bool is_staff() const { return role == "administrador" || role == "moderador"; }
};

class SessionResolver {
 public:
  virtual ~SessionResolver() = default;

  // `token` is the text exactly as the client holds it (without "Bearer ").
  // Answers nothing for an unknown, expired or revoked token, or one whose
  // account was deleted. Safe to call from any thread; never throws for bad
  // input (a malformed token is simply unknown).
  virtual std::optional<SessionIdentity> resolve_session(std::string_view token) = 0;
};

}  // namespace orbia::store
