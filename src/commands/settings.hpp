// The user settings: the single settings row, read, overlaid and reset. Not scoped to an owner.
#pragma once

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "db/models/settings.hpp"

namespace tessary::commands {

// Takes the database lock itself: never call it while holding the lock.
Result<models::Settings> get_settings();
// For a caller that already holds the lock.
Result<models::Settings> get_settings_internal(sqlite::Database& db);
// Overlays the given keys on the stored row; read and write under one hold of the lock.
Result<models::Settings> update_settings(const models::UpdateSettingsInput& input);
Result<models::Settings> reset_settings();

}  // namespace tessary::commands
