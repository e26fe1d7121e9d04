#include "realtime/staff_token_file.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace orbia::realtime {

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

StaffTokenFile::StaffTokenFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("sessions") || !doc["sessions"].is_array()) {
    throw std::runtime_error(file.string() + ": expected {\"sessions\": [...]}");
  }
  for (const auto& s : doc["sessions"]) {
    if (!s.is_object() || !s.value("token_sha256", nlohmann::json()).is_string() ||
        !s.value("id", nlohmann::json()).is_number_integer() ||
        !s.value("username", nlohmann::json()).is_string() ||
        !s.value("role", nlohmann::json()).is_string()) {
      throw std::runtime_error(file.string() + ": every session needs token_sha256, id, username and role");
    }
    std::string digest = s["token_sha256"].get<std::string>();
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
      throw std::runtime_error(file.string() + ": token_sha256 must be 64 lowercase hex digits");
    }
    store::SessionIdentity who;
    who.user_id = s["id"].get<std::int64_t>();
    who.username = s["username"].get<std::string>();
    who.role = s["role"].get<std::string>();
    by_digest_[std::move(digest)] = std::move(who);
  }
}

std::optional<store::SessionIdentity> StaffTokenFile::resolve_session(std::string_view token) {
  auto it = by_digest_.find(sha256_hex(token));
  if (it == by_digest_.end()) return std::nullopt;
  return it->second;
}

}  // namespace orbia::realtime
