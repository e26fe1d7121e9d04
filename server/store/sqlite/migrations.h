#pragma once

#include <string_view>
#include <vector>

#include "database.h"

namespace orbia::store::sqlite {

// One schema step: its name in kMigrationNames and its SQL.
struct MigrationStep {
  std::string_view name;
  const char* sql;
};

// The names of this backend's steps, in order (kMigrationNames when none is missing).
std::vector<std::string_view> step_names();

// The schema version this program writes.
int schema_version();

// Brings the store up to schema_version(); refuses a store from a newer program.
void migrate(Connection& conn);

}  // namespace orbia::store::sqlite
