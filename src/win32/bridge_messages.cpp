#include "bridge_messages.h"

#include "app_origin.h"

namespace orbia::win32 {

using nlohmann::json;

bool bridge_message_allowed(std::string_view source, std::string_view top_document) {
  return host::is_app_document(source) && host::is_app_document(top_document);
}

std::optional<std::int64_t> bridge_reply_id(std::string_view message) {
  const json parsed = json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  const auto reply = parsed.find("reply");
  if (reply == parsed.end() || !reply->is_number_integer()) return std::nullopt;
  return reply->get<std::int64_t>();
}

std::string bridge_answer(std::int64_t reply, const json& value) {
  return json{{"orbiaHostReply", reply}, {"value", value}}.dump(-1, ' ', false,
                                                                json::error_handler_t::replace);
}

std::string bridge_failure(std::int64_t reply, std::string_view error) {
  // Replacement characters for invalid UTF-8 in a system error text, rather
  // than an exception that would leave the page's promise pending.
  return json{{"orbiaHostReply", reply}, {"error", std::string(error)}}.dump(-1, ' ', false,
                                                                             json::error_handler_t::replace);
}

std::string host_event_script(std::string_view event) {
  return "window.__orbiaHostDispatch&&window.__orbiaHostDispatch(" + json(std::string(event)).dump() + ")";
}

}  // namespace orbia::win32
