/*
 * Turns URL-encoded text into plain bytes and key-value pairs. Pairs are split before either half
 * is decoded, so an encoded "%26" or "%3D" lands inside a key or value instead of splitting it.
 */
#include "form_decoding.h"

#include <algorithm>
#include <charconv>

namespace orbia::api {

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie within the text: in "50%" or "5%4" the '%' is copied as it is.
    if (c == '%' && i + 2 < text.size()) {
      // Exactly two hexadecimal digits (from_chars takes no sign or prefix).
      const char* digits = text.data() + i + 1;
      unsigned char byte = 0;
      const auto [end, error] = std::from_chars(digits, digits + 2, byte, 16);
      if (error == std::errc() && end == digits + 2) {
        out += static_cast<char>(byte);
        i += 2;
        continue;
      }
    }
    out += (plus_as_space && c == '+') ? ' ' : c;
  }
  return out;
}

void parse_params(std::string_view text, Params& out) {
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('&', at), text.size());
    const std::string_view pair = text.substr(at, end - at);
    // Steps past the '&'; when none is left this exceeds text.size() and ends the loop.
    at = end + 1;
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    if (key.empty()) continue;
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    out.emplace(percent_decode(key, true), percent_decode(value, true));
  }
}

}  // namespace orbia::api
