// Structured log lines on stderr: one JSON object per line, never a
// password, token or request body.
#pragma once

#include <string_view>

#include "request.h"

namespace orbia::api {

// Adds "ts" and "level" and queues the line for stderr; safe from any
// thread. Queued lines are written before the process exits normally.
void log_event(std::string_view level, Json fields);
// The same line from members already written as JSON ("\"k\":v,..."): for
// the answers sent most often, whose fields are formatted once.
void log_members(std::string_view level, std::string_view members);

// Waits until every line logged so far is on stderr (before the process ends
// abnormally, or where its output is read right away).
void flush_log();

}  // namespace orbia::api
