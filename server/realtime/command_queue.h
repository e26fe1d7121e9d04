#pragma once
// Commands waiting for a machine that is off: the newest one per device id.
// A newer command replaces one still waiting, so a machine that was off
// does not come back to a queue of restarts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "store/receipts.h"

namespace orbia::realtime {

class CommandQueue {
 public:
  std::size_t size() const { return held_.size(); }

  // Keeps `cmd` for its machine; answers the key of the one it replaced.
  std::optional<std::string> hold(store::StoredCommand cmd) {
    auto replaced = drop(cmd.device_id);
    const std::string device_id = cmd.device_id;
    held_.emplace(device_id, std::move(cmd));
    return replaced;
  }

  // Forgets the one waiting for `device_id`; answers its key.
  std::optional<std::string> drop(const std::string& device_id) {
    auto h = held_.find(device_id);
    if (h == held_.end()) return std::nullopt;
    auto key = std::move(h->second.key);
    held_.erase(h);
    return key;
  }

  // Forgets the one waiting for `device_id` if it is still the one named
  // `key`; answers whether it was.
  bool forget(const std::string& device_id, const std::string& key) {
    auto h = held_.find(device_id);
    if (h == held_.end() || h->second.key != key) return false;
    held_.erase(h);
    return true;
  }

  // Hands over the one waiting for `device_id`.
  std::optional<store::StoredCommand> take(const std::string& device_id) {
    auto h = held_.find(device_id);
    if (h == held_.end()) return std::nullopt;
    auto cmd = std::move(h->second);
    held_.erase(h);
    return cmd;
  }

  void drop_expired(std::int64_t now_ms) {
    std::erase_if(held_, [now_ms](const auto& entry) { return entry.second.expires_ms <= now_ms; });
  }

 private:
  std::unordered_map<std::string, store::StoredCommand> held_;
};

}  // namespace orbia::realtime
