// JSON from outside (request bodies, form fields holding JSON, realtime
// packets) is parsed through here, with one nesting limit for all of them.
// Everything that later walks a value (dump(), copies, the packet codec's
// binary placeholders) recurses once per level, so a value nested tens of
// thousands deep would exhaust the stack; refusing it before parsing keeps
// every later walk shallow.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace orbia {

// Deep enough for every structure the page and the fleet send (a few levels).
inline constexpr std::size_t kMaxJsonDepth = 32;

enum class JsonRefusal { None, TooDeep, Malformed };

// True when no array or object in `text` is nested more than `max_depth`
// deep. One pass, no recursion; text that is not JSON is judged only on its
// brackets outside strings (the parser refuses it anyway).
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The parsed value, or nothing with the reason in `why`.
std::optional<nlohmann::json> parse_json_bounded(std::string_view text, JsonRefusal* why = nullptr,
                                                 std::size_t max_depth = kMaxJsonDepth);

}  // namespace orbia
