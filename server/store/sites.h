// Sites of the organisation (e.g. "Sucursal Zona 10") and the targets of what
// is sent to workstations. A workstation belongs to at most one site. A
// promotion, a reminder, an alert or a command goes to every workstation
// when its target is empty, else to the workstations of the named sites and
// to the named workstations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbia::store {

using Id = std::int64_t;

struct Target {
  std::vector<Id> sedes;             // site ids, ascending, no repeats
  std::vector<std::string> equipos;  // device ids, ascending, no repeats
  bool everyone() const { return sedes.empty() && equipos.empty(); }
  bool operator==(const Target&) const = default;

  // Whether a workstation in `sede` (none when empty) named `device_id` is
  // one of those targeted.
  bool reaches(std::string_view device_id, std::optional<Id> sede) const {
    if (everyone()) return true;
    if (sede && std::binary_search(sedes.begin(), sedes.end(), *sede)) return true;
    return std::binary_search(equipos.begin(), equipos.end(), device_id, std::less<>());
  }
};

struct Site {
  Id id = 0;
  std::string nombre;
  std::int64_t equipos = 0;  // workstations assigned to it
  std::int64_t created_at = 0;
};

// What keeps a site from being deleted.
struct SiteUse {
  std::int64_t promociones = 0;    // promotions that target it
  std::int64_t recordatorios = 0;  // reminders in force that target it
};

// Which site each assigned workstation belongs to.
struct DeviceSite {
  std::string device_id;
  Id sede_id = 0;
};

// The workstations a target names, for the realtime relay.
class TargetResolver {
 public:
  virtual ~TargetResolver() = default;
  // Every registered workstation of the target's sites, and its named
  // workstations (registered or not), each once; nothing when a named site
  // does not exist.
  virtual std::optional<std::vector<std::string>> target_device_ids(const Target& t) = 0;
};

}  // namespace orbia::store
