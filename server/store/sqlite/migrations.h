#pragma once

#include "database.h"

namespace orbia::store::sqlite {

// The schema version this program writes.
int schema_version();

// Brings the store up to schema_version(); refuses a store from a newer program.
void migrate(Connection& conn);

}  // namespace orbia::store::sqlite
