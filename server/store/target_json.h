// The `destino` of what staff send to workstations, read the same way from an
// API form field and from a realtime event:
//   {"sedes": [site ids], "equipos": [device ids]}
// Both lists may be absent or null; repeats are dropped and both come out
// ascending. A target naming nothing is refused: sent by mistake, it would
// otherwise mean every workstation.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "store/sites.h"

namespace orbia {

enum class TargetRefusal { None, NotObject, BadSites, BadDevices, Empty };

inline constexpr std::size_t kMaxTargetSites = 1000;
inline constexpr std::size_t kMaxTargetDevices = 10000;
inline constexpr std::size_t kMaxTargetDeviceId = 100;

// The target, or nothing with the reason in `why`.
std::optional<store::Target> read_target(const nlohmann::json& value, TargetRefusal* why);

}  // namespace orbia
