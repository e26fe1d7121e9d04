/*
 * Reads the system's wall clock in whole seconds or milliseconds, fractions cut off; it can step
 * back when adjusted.
 */
#include "clock.h"

#include <chrono>

namespace orbia::store {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orbia::store
