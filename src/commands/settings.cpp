/*
 * Reads and writes the settings row through one shared pair of helpers, each working on a database
 * the caller has already locked. The public functions take the lock once and hold it until they
 * return.
 */
#include "commands/settings.hpp"

#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace tessary::commands {
namespace {

// Turns the column list into numbered assignments: "a, b" becomes "a = ?1, b = ?2". bind_settings
// must therefore bind its values in the order of that list. The row must already exist, since an
// UPDATE never inserts one.
Status write_settings(sqlite::Database& db, const models::Settings& settings) {
  std::string sql = "UPDATE settings SET ";
  int parameter = 0;
  const std::string_view columns = models::settings_column_list();
  std::size_t start = 0;
  while (start < columns.size()) {
    std::size_t end = columns.find(", ", start);
    if (end == std::string_view::npos) end = columns.size();
    if (parameter > 0) sql += ", ";
    sql += std::string(columns.substr(start, end - start)) + " = ?" + std::to_string(++parameter);
    // Steps over the two-character separator; after the last column this passes the end and stops
    // the loop.
    start = end + 2;
  }
  sql += " WHERE id = 1";
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  models::bind_settings(*stmt, settings);
  return stmt->run();
}

}  // namespace

Result<models::Settings> get_settings_internal(sqlite::Database& db) {
  auto stmt = db.prepare(models::settings_select_sql());
  if (!stmt) return fail(stmt.error());
  if (auto found = db::step_single_row(*stmt); !found) return fail(found.error());
  auto settings = models::settings_from_row(*stmt);
  if (!settings) return settings;
  // An empty provider is no provider: the default one is used.
  if (settings->ai_provider.empty()) settings->ai_provider = models::Settings::defaults().ai_provider;
  return settings;
}

Result<models::Settings> get_settings() {
  auto db = db::lock_database();
  return get_settings_internal(*db);
}

Result<models::Settings> update_settings(const models::UpdateSettingsInput& input) {
  auto db = db::lock_database();
  auto settings = get_settings_internal(*db);
  if (!settings) return settings;
  // A default provider filled in by the read is stored too, unless the input replaces it.
  models::apply_settings_update(*settings, input);
  if (auto written = write_settings(*db, *settings); !written) return fail(written.error());
  return settings;
}

Result<models::Settings> reset_settings() {
  auto db = db::lock_database();
  const auto defaults = models::Settings::defaults();
  if (auto written = write_settings(*db, defaults); !written) return fail(written.error());
  return defaults;
}

}  // namespace tessary::commands
