// Guessing protection for password checks. Failures are counted per key (an
// account name, a client address); past a free allowance every further
// failure doubles the wait before the next attempt under that key is judged.
// One server keeps the counts in memory: a restart forgives, which costs an
// attacker a restart of the server they cannot cause. Servers sharing a
// store keep them there instead, so guesses spread over every server count
// together.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "store.h"

namespace orbia::api {

class GuessThrottle {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds, monotonic

  struct Key {
    std::string name;
    int free_failures;
  };

  struct Policy {
    std::int64_t base_delay_ms = 1000;
    std::int64_t max_delay_ms = 15 * 60 * 1000;
    std::int64_t forget_after_ms = 60 * 60 * 1000;  // a quiet key starts over
    std::size_t max_keys = 100000;
    // What the table may hold in memory, keys included (each entry is
    // counted as its key plus a fixed cost for the entry itself).
    std::size_t max_bytes = 32 * 1024 * 1024;
  };

  explicit GuessThrottle(Policy policy, Clock clock = steady_ms);
  // Counts kept in `shared` (times from `clock`, which every server must
  // share: wall_ms). The memory bounds of the policy do not apply there.
  GuessThrottle(Policy policy, store::Store& shared, Clock clock = wall_ms);

  // Milliseconds to wait before an attempt under these keys is judged; 0: go.
  std::int64_t wait_ms(const std::vector<Key>& keys);
  void record_failure(const std::vector<Key>& keys);
  // Checks and counts in one step, for attempts judged in parallel: answers
  // the wait (counting nothing) or 0 after counting the attempt as a failure
  // up front, so that attempts already being judged count against the ones
  // that arrive meanwhile. A right answer then calls record_success, and an
  // attempt that turned out not to be a guess at all calls forgive.
  std::int64_t reserve(const std::vector<Key>& keys);
  // Takes back the failure counted by reserve() (the lock it set stays).
  void forgive(const std::vector<Key>& keys);
  // A right answer clears the keys it was given under.
  void record_success(const std::vector<Key>& keys);

  static std::int64_t steady_ms();
  static std::int64_t wall_ms();

  // The memory the table accounts for now (see Policy::max_bytes).
  std::size_t size_bytes();

 private:
  using Entry = store::ThrottleEntry;
  using Table = std::unordered_map<std::string, Entry>;
  // Runs `f` on the entries of `keys`: from the table under the mutex, or
  // from the shared store in one transaction.
  void with_entries(const std::vector<Key>& keys, bool create,
                    const std::function<void(std::vector<Entry*>&, std::int64_t now)>& f);
  void prune(std::int64_t now);
  // Makes room for an entry of `cost` bytes, within both bounds.
  void make_room(std::size_t cost, std::int64_t now);
  Table::iterator erase(Table::iterator it);
  std::int64_t wait_of(const std::vector<Key>& keys, std::vector<Entry*>& entries, std::int64_t now) const;
  void fail(const std::vector<Key>& keys, std::vector<Entry*>& entries, std::int64_t now) const;

  Policy policy_;
  Clock clock_;
  store::Store* shared_ = nullptr;
  std::mutex mutex_;
  Table entries_;
  std::size_t bytes_ = 0;
};

}  // namespace orbia::api
