#pragma once
// Session lookups for orbia-realtime when it runs without the API's store:
// a JSON file listing the SHA-256 digests of the accepted tokens, so the
// file never holds a usable credential.
//   {"sessions": [{"token_sha256": "<64 hex>", "id": 1,
//                  "username": "ana", "role": "administrador"}]}
// Read once at start; a missing or malformed file is an error.
#include <filesystem>
#include <string>
#include <unordered_map>

#include "store/sessions.h"

namespace orbia::realtime {

class StaffTokenFile final : public store::SessionResolver {
 public:
  explicit StaffTokenFile(const std::filesystem::path& file);  // throws std::runtime_error
  std::optional<store::SessionIdentity> resolve_session(std::string_view token) override;
  std::size_t size() const { return by_digest_.size(); }

 private:
  std::unordered_map<std::string, store::SessionIdentity> by_digest_;
};

// Refuses every token: staff events are then never honoured.
class NoSessions final : public store::SessionResolver {
 public:
  std::optional<store::SessionIdentity> resolve_session(std::string_view) override { return std::nullopt; }
};

// Lowercase hexadecimal SHA-256 of the text.
std::string sha256_hex(std::string_view text);

}  // namespace orbia::realtime
