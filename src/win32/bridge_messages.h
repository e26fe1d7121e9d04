// The WebView2 side of the bridge's wire format. The page posts each call as
// a JSON text with a `reply` number (core/bridge_script.js); the host answers
// with a web message {"orbiaHostReply": n, "value": …} or
// {"orbiaHostReply": n, "error": "…"}. Host events are a script call of the
// top document's dispatcher, as on the GTK host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbia::win32 {

// A message reaches the bridge only when the document that sent it is of the
// app's origin and the view's top-level document still is one: WebView2
// delivers only top-level messages here, and this check holds whatever
// document the view shows by the time the message is handled.
bool bridge_message_allowed(std::string_view source, std::string_view top_document);

// The call's number, when the message carries a usable one.
std::optional<std::int64_t> bridge_reply_id(std::string_view message);

std::string bridge_answer(std::int64_t reply, const nlohmann::json& value);
std::string bridge_failure(std::int64_t reply, std::string_view error);

// The script that raises a host event in the top document.
std::string host_event_script(std::string_view event);

}  // namespace orbia::win32
