// Brings any tessary.db to the current schema. Each step N leads from version N-1 to N and is
// safe to run again on a file that already has its changes; the whole run is one transaction,
// so a failed run leaves the file exactly as it was.
#pragma once

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace tessary::db {

inline constexpr int kSchemaVersion = 44;

Status run_migrations(sqlite::Database& db);
Result<int> get_schema_version(sqlite::Database& db);
Status set_schema_version(sqlite::Database& db);

}  // namespace tessary::db
