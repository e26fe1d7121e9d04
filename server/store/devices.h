// Presence of workstations, as the realtime relay sees it. get_dispositivos.php
// reports a device "online" while a realtime connection is bound to its id,
// and its last access as the later of its last registration and its last
// connection or disconnection.
#pragma once

#include <optional>
#include <string_view>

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
};

}  // namespace orbia::store
