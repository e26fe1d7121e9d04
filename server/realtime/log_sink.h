#pragma once
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbia::realtime {

// One structured diagnostic: a level ("info", "warn", "error") and fields,
// the first of which is "event". Never given a session token.
using LogSink = std::function<void(std::string_view level, const nlohmann::json& fields)>;

// Writes {"level":..., ...fields} as one JSON line on stderr.
LogSink stderr_log_sink();

}  // namespace orbia::realtime
