// The schema's versions, in order. Both backends apply a step of their own
// for each name here, so a store of either kind at version N has the same
// tables and columns; a backend missing a step fails the store tests.
// Never edit or reorder a step that has shipped; add one at the end.
#pragma once

#include <iterator>
#include <string_view>

namespace orbia::store {

inline constexpr std::string_view kMigrationNames[] = {
    "first schema",  "withdrawn releases", "feed thumbnails",   "delivery receipts", "proof of view",
    "edit versions", "ticket answers",     "sites and targets", "stored files",      "shared throttling",
    "node presence", "embed health",       "staged rollouts",   "audit log",
};

inline constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrationNames));

}  // namespace orbia::store
