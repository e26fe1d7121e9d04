// Who is offered a release during a staged rollout. A workstation's slot
// (0 to 99) for a release comes from its device id and the release id alone,
// so the share below a percentage only gains members as it widens, and each
// release draws its own share (not always the same workstations first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/records.h"

namespace orbia::api {

int rollout_slot(std::string_view device_id, store::Id release_id);

// Whether the rollout reaches the workstation, active or not: a release is
// never offered beyond it, so only these workstations can have tried it.
bool in_rollout(const store::Release& r, std::string_view device_id, std::optional<store::Id> sede);

// Whether an active rollout offers `r` to the workstation. A widget that
// does not name its device id is offered only what is offered to the whole
// fleet.
bool offered_to(const store::Release& r, std::optional<std::string_view> device_id,
                std::optional<store::Id> sede);

// The release the update manifest describes to this workstation: the newest
// one offered to it (releases newest first), or none.
const store::Release* release_for(const std::vector<store::Release>& newest_first,
                                  std::optional<std::string_view> device_id, std::optional<store::Id> sede);

// How many of the registered workstations the rollout reaches (as if active).
std::int64_t audience_of(const store::Release& r, const std::vector<std::string>& device_ids,
                         const std::unordered_map<std::string, store::Id>& site_of);

}  // namespace orbia::api
