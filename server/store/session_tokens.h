// Session tokens: 256 random bits handed to the client once, and the digest
// under which the store keeps them (a stolen store file yields no usable token).
#pragma once

#include <string>
#include <string_view>

namespace orbia::store {

// 32 random bytes as unpadded base64url (43 characters).
std::string new_session_token();

// BLAKE2b-256 of the token, as 64 lowercase hexadecimal digits.
std::string token_digest(std::string_view token);

}  // namespace orbia::store
