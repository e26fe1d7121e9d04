// Structured log lines on stderr: one JSON object per line, never a
// password, token or request body.
#pragma once

#include <string_view>

#include "request.h"

namespace orbia::api {

// Adds "ts" and "level" and writes the line; safe from any thread.
void log_event(std::string_view level, Json fields);

}  // namespace orbia::api
