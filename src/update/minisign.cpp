#include "minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace orbia::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

[[noreturn]] void fail(const std::string& text) { throw UpdateError(text); }

void init_sodium() {
  if (sodium_init() < 0) fail("the signature library could not start");
}

std::vector<std::uint8_t> base64_decode(std::string_view text, const char* what) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Surrounding white space (a trailing line feed, say) is tolerated.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    fail(std::string("invalid base64 in the ") + what);
  }
  out.resize(len);
  return out;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::vector<std::string_view> minisign_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

MinisignPublicKey parse_public_key_file(std::string_view text) {
  init_sodium();
  const auto lines = minisign_lines(text);
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    fail("the update public key is not a minisign public key");
  }
  const auto record = base64_decode(lines[1], "update public key");
  if (record.size() != 42 || record[0] != 'E' || record[1] != 'd') {
    fail("the update public key is not an Ed25519 minisign key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), record.data() + 2, 8);
  std::memcpy(key.key.data(), record.data() + 10, 32);
  return key;
}

MinisignPublicKey decode_public_key(std::string_view base64_of_file) {
  init_sodium();
  if (base64_of_file.empty()) fail("no update public key is configured");
  return parse_public_key_file(as_text(base64_decode(base64_of_file, "update public key")));
}

std::string verify_minisign(std::span<const std::uint8_t> data, std::string_view base64_signature_file,
                            const MinisignPublicKey& key) {
  init_sodium();
  const auto file = base64_decode(base64_signature_file, "signature");
  const auto lines = minisign_lines(as_text(file));
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    fail("the signature is not a minisign signature");
  }
  const auto record = base64_decode(lines[1], "signature");
  if (record.size() != 74) fail("the signature is not a minisign signature");
  const bool prehashed = record[0] == 'E' && record[1] == 'D';
  const bool legacy = record[0] == 'E' && record[1] == 'd';
  if (!prehashed && !legacy) fail("unsupported signature algorithm");
  if (std::memcmp(record.data() + 2, key.key_id.data(), 8) != 0) {
    fail("the signature was made with another key (key id mismatch)");
  }
  const std::uint8_t* signature = record.data() + 10;

  int verified;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (verified != 0) fail("signature verification failed: the package does not match its signature");

  const std::string_view trusted_comment = lines[2].substr(kTrusted.size());
  const auto global = base64_decode(lines[3], "signature");
  if (global.size() != crypto_sign_BYTES) fail("the signature is not a minisign signature");
  std::vector<std::uint8_t> signed_part(signature, signature + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), trusted_comment.begin(), trusted_comment.end());
  if (crypto_sign_verify_detached(global.data(), signed_part.data(), signed_part.size(), key.key.data()) !=
      0) {
    fail("signature verification failed: the trusted comment does not match its signature");
  }
  return std::string(trusted_comment);
}

}  // namespace orbia::update
