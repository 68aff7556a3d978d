// The 44 schema steps, in order; index 0 is step 1. Only the migration runner calls them.
#pragma once

#include <array>

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace tessary::db {

using SchemaStep = Status (*)(sqlite::Database&);

const std::array<SchemaStep, 44>& schema_steps();

}  // namespace tessary::db
