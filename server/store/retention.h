// How long each backend keeps what stops mattering with age.
#pragma once

#include <cstdint>

namespace orbia::store::retention {

// A month of commands, and at most this many per machine (the panel shows the
// newest); a week past a message's expiry, and at most this many messages.
constexpr std::int64_t kCommandKeepMs = 30LL * 24 * 3600 * 1000;
constexpr std::int64_t kCommandsPerDevice = 20;
constexpr std::int64_t kMessageKeepMs = 7LL * 24 * 3600 * 1000;
constexpr std::int64_t kMessagesKept = 1000;

// Unregistered ids keep their presence for a day after they were last seen,
// and no more than this many of them are kept.
constexpr std::int64_t kUnregisteredPresenceSeconds = 24 * 3600;
constexpr std::int64_t kUnregisteredPresenceRows = 10000;

}  // namespace orbia::store::retention
