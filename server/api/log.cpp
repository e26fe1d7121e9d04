#include "log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "time_text.h"

namespace orbia::api {

void log_event(std::string_view level, Json fields) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Json line;
  line["ts"] = iso_utc_ms(now);
  line["level"] = level;
  for (auto& [k, v] : fields.items()) line[k] = v;
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orbia::api
