// Minisign signature verification (Ed25519 through libsodium). Keys and
// signatures arrive as base64 of the whole minisign file text, the form the
// update public key and the manifest's `signature` take.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update_error.h"

namespace orbia::update {

// The lines of a key or signature file: split on line feeds, a carriage
// return at a line's end dropped (files edited or pasted on Windows).
std::vector<std::string_view> minisign_lines(std::string_view text);

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Parses the public-key file text ("untrusted comment: ..." line, then the
// base64 of "Ed" + key id + key). Throws UpdateError.
MinisignPublicKey parse_public_key_file(std::string_view text);
// The same, from the base64 of that text.
MinisignPublicKey decode_public_key(std::string_view base64_of_file);

// Checks `data` against a signature file given as base64 of its text: the key
// id must match, the signature must verify (over the BLAKE2b-512 digest of the
// data for "ED", over the data itself for the legacy "Ed"), and so must the
// global signature over signature and trusted comment. Throws UpdateError on
// any mismatch. Returns the trusted comment.
std::string verify_minisign(std::span<const std::uint8_t> data, std::string_view base64_signature_file,
                            const MinisignPublicKey& key);

}  // namespace orbia::update
