#include "db/migrations.hpp"

#include <array>
#include <string>
#include <string_view>

#include "common/log.hpp"
#include "db/schema_steps.hpp"

namespace tessary::db {

Result<int> get_schema_version(sqlite::Database& db) {
  auto stmt = db.prepare("PRAGMA user_version");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return static_cast<int>(stmt->column_int(0));
}

Status set_schema_version(sqlite::Database& db) {
  return db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

Status run_migrations(sqlite::Database& db) {
  auto version = get_schema_version(db);
  if (!version) return fail(version.error());
  if (*version >= kSchemaVersion) return {};

  // One write transaction for the whole run: another writer makes it wait the busy time-out
  // and then fail, and a failure part way rolls every step back.
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  version = get_schema_version(db);  // another process may have migrated meanwhile
  if (!version) return fail(version.error());
  if (*version >= kSchemaVersion) return transaction->commit();

  spdlog::info("Migrating database from version {} to {}", *version, kSchemaVersion);
  const auto& steps = schema_steps();
  for (int step = 1; step <= kSchemaVersion; ++step) {
    if (step <= *version) continue;
    if (auto done = steps[static_cast<std::size_t>(step - 1)](db); !done) return done;
  }
  if (auto written = set_schema_version(db); !written) return written;
  return transaction->commit();
}

}  // namespace tessary::db
