#pragma once

#include <string_view>
#include <vector>

#include "database.h"

namespace orbia::store::pg {

// The names of this backend's steps, in order (kMigrationNames when none is missing).
std::vector<std::string_view> step_names();

// The schema version this program writes.
int schema_version();

// The version a database is at (0 when empty).
int current_version(Connection& conn);

// Brings the database up to schema_version(); refuses one from a newer
// program. Several servers starting at once take turns.
void migrate(Pool& pool);

}  // namespace orbia::store::pg
