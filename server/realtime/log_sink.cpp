/*
 * Formats each event before taking a lock shared by all sinks, so lines from different threads
 * stay whole.
 */
#include "realtime/log_sink.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace orbia::realtime {

LogSink stderr_log_sink() {
  return [](std::string_view level, const nlohmann::json& fields) {
    static std::mutex mutex;
    nlohmann::json line = {{"level", level},
                           {"ts", std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()}};
    // A field named "level" or "ts" replaces the value set above.
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    // Invalid UTF-8 becomes U+FFFD; the default handler would throw into the caller.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s\n", text.c_str());
  };
}

}  // namespace orbia::realtime
