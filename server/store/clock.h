#pragma once

#include <cstdint>

namespace orbia::store {

// Seconds (and milliseconds) since the epoch, now.
std::int64_t unix_now();
std::int64_t unix_now_ms();

}  // namespace orbia::store
