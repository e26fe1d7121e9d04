#pragma once
// Base64 as Engine.IO's long-polling payloads carry binary messages ("b" +
// base64). Backed by OpenSSL's encoder; decoding is strict about the
// alphabet so a malformed record is reported instead of silently truncated.
#include <optional>
#include <string>
#include <string_view>

namespace orbia::sio {

std::string base64_encode(std::string_view bytes);

// Accepts padded and unpadded input; nullopt when any character is outside
// the standard alphabet or the length cannot be a base64 encoding.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orbia::sio
