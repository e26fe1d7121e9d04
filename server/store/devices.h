// Presence of workstations, as the realtime relay sees it. get_dispositivos.php
// reports a device "online" while a realtime connection is bound to its id,
// and its last access as the later of its last registration and its last
// connection or disconnection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbia::store {

class DevicePresence {
 public:
  virtual ~DevicePresence() = default;

  // A realtime connection was bound to `device_id` (registrar_dispositivo).
  // Marks it online and refreshes its last access. Presence is kept apart
  // from the device list: an id that register_device.php has not recorded
  // yet is remembered and shows up once it registers. `device_name` and
  // `user_code` are what the page sent; they fill in a registered device's
  // name and code only where those are still empty.
  virtual void device_connected(std::string_view device_id, std::string_view device_name,
                                std::optional<std::string_view> user_code) = 0;

  // The connection bound to `device_id` went away and no other connection
  // holds that id any more. Marks it offline and refreshes its last access.
  virtual void device_disconnected(std::string_view device_id) = 0;

  // What happened to one id during a short interval, applied as
  // device_connected (when `connected`) and then device_disconnected (when it
  // ended offline).
  struct Change {
    std::string device_id;
    std::optional<std::string> device_name;  // set when it connected
    std::optional<std::string> user_code;
    bool online = false;  // the state at the end of the interval
    // The server node that holds (or held) the connection: a disconnection
    // seen by one node never takes offline an id another node holds now.
    std::string node;
  };
  // The relay gathers changes and hands them over in batches; a store that
  // can should apply a batch in one transaction.
  // The node `node` is alive at `now_ms`; ids held by nodes not heard from
  // since `now_ms - timeout_ms` go offline (a node that died cannot say so).
  // A presence that keeps nothing (the relay alone only logs it) has nothing to expire.
  virtual void presence_heartbeat(std::string_view /*node*/, std::int64_t /*now_ms*/,
                                  std::int64_t /*timeout_ms*/) {}

  // Several nodes: how many ids a node other than `node` holds online now, that node
  // having beaten since `live_since_ms`: among `among` (distinct ids), or every id when it is null.
  // What another node's machines received goes through that node, so a sender counts
  // them as reached rather than waiting. A presence that keeps nothing knows no other node.
  virtual std::size_t online_elsewhere(std::string_view /*node*/, std::int64_t /*live_since_ms*/,
                                       const std::vector<std::string>* /*among*/) {
    return 0;
  }

  virtual void apply_presence(const std::vector<Change>& changes) {
    for (const auto& c : changes) {
      if (c.device_name) {
        device_connected(c.device_id, *c.device_name,
                         c.user_code ? std::optional<std::string_view>(*c.user_code) : std::nullopt);
      }
      if (!c.online) device_disconnected(c.device_id);
    }
  }
};

}  // namespace orbia::store
