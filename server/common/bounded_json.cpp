#include "common/bounded_json.h"

namespace orbia {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<nlohmann::json> parse_json_bounded(std::string_view text, JsonRefusal* why,
                                                 std::size_t max_depth) {
  auto refuse = [why](JsonRefusal r) {
    if (why) *why = r;
    return std::optional<nlohmann::json>();
  };
  if (!json_depth_within(text, max_depth)) return refuse(JsonRefusal::TooDeep);
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return refuse(JsonRefusal::Malformed);
  if (why) *why = JsonRefusal::None;
  return value;
}

}  // namespace orbia
