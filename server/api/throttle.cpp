#include "throttle.h"

#include <algorithm>

namespace orbia::api {

namespace {

// A hash node, its bucket slot and the entry beside the key's own bytes.
constexpr std::size_t kEntryCost = 128;

std::size_t cost_of(const std::string& key) { return key.size() + kEntryCost; }

}  // namespace

GuessThrottle::GuessThrottle(Policy policy, Clock clock) : policy_(policy), clock_(std::move(clock)) {}

GuessThrottle::GuessThrottle(Policy policy, store::Store& shared, Clock clock)
    : policy_(policy), clock_(std::move(clock)), shared_(&shared) {}

std::int64_t GuessThrottle::steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t GuessThrottle::wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void GuessThrottle::with_entries(const std::vector<Key>& keys, bool create,
                                 const std::function<void(std::vector<Entry*>&, std::int64_t now)>& f) {
  if (shared_) {
    std::vector<std::string> names;
    for (const auto& k : keys) names.push_back(k.name);
    const auto now = clock_();
    shared_->update_throttle(names, now - policy_.forget_after_ms, [&](std::vector<Entry>& stored) {
      std::vector<Entry*> entries;
      for (auto& e : stored) entries.push_back(&e);
      f(entries, now);
    });
    return;
  }
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  // Forgotten keys go first, then room is made for the new ones at once (a
  // full table may be cleared, which must not happen under a held entry).
  std::size_t missing = 0;
  for (const auto& k : keys) {
    auto it = entries_.find(k.name);
    if (it != entries_.end() && now - it->second.last_failure_ms >= policy_.forget_after_ms) {
      erase(it);
      it = entries_.end();
    }
    if (it == entries_.end()) missing += cost_of(k.name);
  }
  if (create && missing) make_room(missing, now);
  std::vector<Entry*> entries;
  for (const auto& k : keys) {
    auto it = entries_.find(k.name);
    if (it == entries_.end() && create) {
      it = entries_.emplace(k.name, Entry{}).first;
      bytes_ += cost_of(k.name);
    }
    entries.push_back(it == entries_.end() ? nullptr : &it->second);
  }
  f(entries, now);
  for (const auto& k : keys)
    if (auto it = entries_.find(k.name); it != entries_.end() && it->second.empty()) erase(it);
}

std::int64_t GuessThrottle::wait_ms(const std::vector<Key>& keys) {
  std::int64_t wait = 0;
  with_entries(keys, false,
               [&](std::vector<Entry*>& entries, std::int64_t now) { wait = wait_of(keys, entries, now); });
  return wait;
}

void GuessThrottle::record_failure(const std::vector<Key>& keys) {
  with_entries(keys, true, [&](std::vector<Entry*>& entries, std::int64_t now) { fail(keys, entries, now); });
}

std::int64_t GuessThrottle::reserve(const std::vector<Key>& keys) {
  std::int64_t wait = 0;
  with_entries(keys, true, [&](std::vector<Entry*>& entries, std::int64_t now) {
    wait = wait_of(keys, entries, now);
    if (wait == 0) fail(keys, entries, now);
  });
  return wait;
}

void GuessThrottle::forgive(const std::vector<Key>& keys) {
  with_entries(keys, false, [&](std::vector<Entry*>& entries, std::int64_t) {
    for (auto* e : entries)
      if (e && e->failures > 0) --e->failures;
  });
}

std::int64_t GuessThrottle::wait_of(const std::vector<Key>&, std::vector<Entry*>& entries,
                                    std::int64_t now) const {
  std::int64_t wait = 0;
  for (const auto* e : entries)
    if (e) wait = std::max(wait, e->locked_until_ms - now);
  return wait;
}

void GuessThrottle::fail(const std::vector<Key>& keys, std::vector<Entry*>& entries, std::int64_t now) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto& e = *entries[i];
    if (e.failures > 0 && now - e.last_failure_ms >= policy_.forget_after_ms) e = Entry{};
    ++e.failures;
    e.last_failure_ms = now;
    const auto over = e.failures - keys[i].free_failures;
    if (over > 0) {
      // base, 2·base, 4·base ... up to the cap (doubling stops there, so it
      // cannot overflow).
      std::int64_t delay = policy_.base_delay_ms;
      for (std::int64_t n = 1; n < over && delay < policy_.max_delay_ms; ++n) delay *= 2;
      e.locked_until_ms = now + std::min(delay, policy_.max_delay_ms);
    }
  }
}

void GuessThrottle::record_success(const std::vector<Key>& keys) {
  with_entries(keys, false, [&](std::vector<Entry*>& entries, std::int64_t) {
    for (auto* e : entries)
      if (e) *e = Entry{};
  });
}

std::size_t GuessThrottle::size_bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

GuessThrottle::Table::iterator GuessThrottle::erase(Table::iterator it) {
  bytes_ -= cost_of(it->first);
  return entries_.erase(it);
}

void GuessThrottle::make_room(std::size_t cost, std::int64_t now) {
  const auto full = [&] { return entries_.size() >= policy_.max_keys || bytes_ + cost > policy_.max_bytes; };
  if (!full()) return;
  prune(now);
  // Still full of live locks: drop everything rather than grow without bound.
  if (full()) {
    entries_.clear();
    bytes_ = 0;
  }
}

void GuessThrottle::prune(std::int64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.last_failure_ms >= policy_.forget_after_ms || it->second.locked_until_ms <= now)
      it = erase(it);
    else
      ++it;
  }
}

}  // namespace orbia::api
