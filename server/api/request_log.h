// What the per-request log line knows beyond the request and the answer.
// Each request runs start to end on one worker thread, so it lives there.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orbia::api {

struct RequestLog {
  std::chrono::steady_clock::time_point started;
  std::optional<std::int64_t> user_id;
  std::string error;  // the cause of a 500, for the log only
};

RequestLog& current_request_log();

}  // namespace orbia::api
