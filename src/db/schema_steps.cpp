// Each step uses one of three guards so that running it twice changes nothing: creation only
// when missing, a column probe, or an addition whose duplicate-column error is passed over.
#include "db/schema_steps.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "common/log.hpp"

namespace tessary::db {
namespace {

using sqlite::Database;

// Says whether probe_add logs when it finds the column already there. An actual addition is logged
// either way.
enum class Skip { kLogged, kSilent };
// The same choice for tolerated_add when it passes over the duplicate-column error.
enum class Tolerate { kLogged, kSilent };

// SQLite resolves names while preparing, so no row is read and an empty table answers as well as a
// full one. Any failure to prepare counts as absent: a missing table also gives false, and the
// statement that follows then reports the error. The names must stay unquoted, because SQLite can
// take an unknown name in double quotes as a string literal, and the probe would then succeed for
// a column that is not there.
bool column_exists(Database& db, std::string_view table, std::string_view column) {
  return db.prepare("SELECT " + std::string(column) + " FROM " + std::string(table) + " LIMIT 1").has_value();
}

std::string added_message(std::string_view table, std::string_view column) {
  return "Added " + std::string(column) + " column to " + std::string(table) + " table";
}

// SQLite gives existing rows the default from the definition, or NULL if it has none, so no UPDATE
// has to follow.
Status add_column(Database& db, std::string_view table, std::string_view column, std::string_view definition) {
  return db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                 std::string(definition));
}

// Probe-guarded addition: adds the column only when a query naming it fails to prepare.
Status probe_add(Database& db, std::string_view table, std::string_view column, std::string_view definition,
                 Skip skip, std::optional<std::string> message = std::nullopt) {
  if (column_exists(db, table, column)) {
    if (skip == Skip::kLogged) spdlog::info("{} column already exists, skipping", column);
    return {};
  }
  // Here even a duplicate-column error is returned and fails the step, unlike in tolerated_add.
  if (auto added = add_column(db, table, column, definition); !added) return added;
  spdlog::info("{}", message ? *message : added_message(table, column));
  return {};
}

// Tolerated addition: a file that already has the column answers the duplicate-column error,
// which is passed over. Any other error (busy, read-only, disk full) fails the run.
Status tolerated_add(Database& db, std::string_view table, std::string_view column, std::string_view definition,
                     Tolerate tolerate, std::optional<std::string> message = std::nullopt) {
  auto added = add_column(db, table, column, definition);
  if (added) {
    // No message means the standard text, an empty one means no log line, and any other replaces
    // the standard text.
    if (!message || !message->empty()) spdlog::info("{}", message ? *message : added_message(table, column));
    return {};
  }
  // rfind with position 0 is a prefix test; SQLite's text reads like "duplicate column name:
  // is_dir".
  if (added.error().rfind("duplicate column name", 0) != 0) return added;
  if (tolerate == Tolerate::kLogged) spdlog::info("{} column already exists or skipped: {}", column, added.error());
  return {};
}

// Only logs; it does not store the step number in the database. Steps return it last, after all
// their statements have succeeded.
Status completed(int step) {
  spdlog::info("Database schema v{} migration completed", step);
  return {};
}

// Leaves the step with the first error, so its later statements do not run. It expands to an if
// with a return and therefore fits only functions that return Status. The variable lives inside
// that if, so one step can use the macro many times.
#define TRY(expr)                        \
  if (auto _status = (expr); !_status) { \
    return _status;                      \
  }

// Tables come before the ones that reference them. The settings table can hold just one row, since
// its key must be 1, and INSERT OR IGNORE leaves a row that is already there untouched.
// snippets_fts stores the index and takes its content from snippets by rowid, so the three
// triggers have to mirror each change. The 'delete' form needs the title and command as they were
// indexed, which is why an update first removes the old values and then adds the new ones.
Status step_1(Database& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS folders (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  sort_order INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tags (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  color TEXT
);
CREATE TABLE IF NOT EXISTS snippets (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL,
  command TEXT NOT NULL,
  folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL,
  notes TEXT,
  is_pinned INTEGER DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS snippet_tags (
  snippet_id TEXT NOT NULL REFERENCES snippets(id) ON DELETE CASCADE,
  tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY (snippet_id, tag_id)
);
CREATE TABLE IF NOT EXISTS usages (
  id TEXT PRIMARY KEY NOT NULL,
  snippet_id TEXT NOT NULL REFERENCES snippets(id) ON DELETE CASCADE,
  action TEXT NOT NULL,
  used_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  default_action TEXT DEFAULT 'copy',
  start_minimized INTEGER DEFAULT 0,
  language TEXT DEFAULT 'zh-TW',
  theme TEXT DEFAULT 'dark',
  palette_position TEXT DEFAULT 'center',
  window_opacity INTEGER DEFAULT 100,
  hotkey_open_palette TEXT DEFAULT 'CommandOrControl+Shift+P',
  hotkey_quick_paste TEXT DEFAULT 'CommandOrControl+Shift+V',
  hotkey_open_library TEXT DEFAULT 'CommandOrControl+Shift+L',
  onboarding_complete INTEGER DEFAULT 0
);
INSERT OR IGNORE INTO settings (id) VALUES (1);
CREATE VIRTUAL TABLE IF NOT EXISTS snippets_fts USING fts5(
  title, command, content='snippets', content_rowid='rowid'
);
CREATE TRIGGER IF NOT EXISTS snippets_ai AFTER INSERT ON snippets BEGIN
  INSERT INTO snippets_fts(rowid, title, command) VALUES (new.rowid, new.title, new.command);
END;
CREATE TRIGGER IF NOT EXISTS snippets_ad AFTER DELETE ON snippets BEGIN
  INSERT INTO snippets_fts(snippets_fts, rowid, title, command) VALUES ('delete', old.rowid, old.title, old.command);
END;
CREATE TRIGGER IF NOT EXISTS snippets_au AFTER UPDATE ON snippets BEGIN
  INSERT INTO snippets_fts(snippets_fts, rowid, title, command) VALUES ('delete', old.rowid, old.title, old.command);
  INSERT INTO snippets_fts(rowid, title, command) VALUES (new.rowid, new.title, new.command);
END;
CREATE INDEX IF NOT EXISTS idx_snippets_folder_id ON snippets(folder_id);
CREATE INDEX IF NOT EXISTS idx_snippets_is_pinned ON snippets(is_pinned);
CREATE INDEX IF NOT EXISTS idx_snippets_updated_at ON snippets(updated_at);
CREATE INDEX IF NOT EXISTS idx_snippet_tags_tag_id ON snippet_tags(tag_id);
CREATE INDEX IF NOT EXISTS idx_usages_snippet_id ON usages(snippet_id);
CREATE INDEX IF NOT EXISTS idx_usages_used_at ON usages(used_at);
)sql"));
  spdlog::info("Database schema v1 created successfully");
  return {};
}

// Step 1 already creates onboarding_complete, so in a new file the probe finds it; the addition
// serves a settings table made without the column.
Status step_2(Database& db) {
  TRY(probe_add(db, "settings", "onboarding_complete", "INTEGER DEFAULT 0", Skip::kLogged,
                "Added onboarding_complete column"));
  return completed(2);
}

// Without a default, snippets that exist already get NULL, which variables_from_column turns into
// no list.
Status step_3(Database& db) {
  TRY(probe_add(db, "snippets", "variables", "TEXT", Skip::kLogged));
  return completed(3);
}

Status step_4(Database& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS sync_metadata (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  user_id TEXT,
  device_id TEXT,
  last_sync_at INTEGER,
  sync_enabled INTEGER DEFAULT 0
);
INSERT OR IGNORE INTO sync_metadata (id) VALUES (1);
)sql"));
  spdlog::info("Created sync_metadata table");
  // One probe on sync_status decides for both columns, which are added together.
  if (!column_exists(db, "snippets", "sync_status")) {
    TRY(db.exec("ALTER TABLE snippets ADD COLUMN sync_status TEXT DEFAULT 'local';"
                "ALTER TABLE snippets ADD COLUMN server_version INTEGER DEFAULT 0;"));
    spdlog::info("Added sync columns to snippets table");
  }
  // folders and tags gain only sync_status here; their server_version follows in step 9.
  TRY(probe_add(db, "folders", "sync_status", "TEXT DEFAULT 'local'", Skip::kSilent));
  TRY(probe_add(db, "tags", "sync_status", "TEXT DEFAULT 'local'", Skip::kSilent));
  return completed(4);
}

Status step_5(Database& db) {
  TRY(probe_add(db, "settings", "ai_language", "TEXT DEFAULT 'zh-TW'", Skip::kLogged));
  return completed(5);
}

// cloud_id may be NULL and its index is not unique, so packs can share a value or have none.
Status step_6(Database& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS installed_packs (
  id TEXT PRIMARY KEY NOT NULL,
  cloud_id TEXT,
  name TEXT NOT NULL,
  source TEXT NOT NULL,
  version TEXT NOT NULL,
  installed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_installed_packs_cloud_id ON installed_packs(cloud_id);
)sql"));
  spdlog::info("Created installed_packs table");
  return completed(6);
}

// The index creations of steps 7 and 8 always run ("IF NOT EXISTS"): a file that gained the
// column some other way still ends with the index.
Status step_7(Database& db) {
  // The column has to come first, because creating an index on a missing column fails.
  TRY(probe_add(db, "installed_packs", "folder_id", "TEXT", Skip::kLogged));
  TRY(db.exec("CREATE INDEX IF NOT EXISTS idx_installed_packs_folder_id ON installed_packs(folder_id)"));
  spdlog::info("Created index on folder_id");
  return completed(7);
}

Status step_8(Database& db) {
  // Each name goes into both statements, so snippets ends with the index idx_snippets_owner_id.
  // Rows made before this step get the owner 'LOCAL_ANONYMOUS'. installed_packs comes from step 6,
  // so this loop would fail if it ran earlier.
  for (std::string_view table : {"snippets", "folders", "tags", "usages", "installed_packs"}) {
    TRY(probe_add(db, table, "owner_id", "TEXT DEFAULT 'LOCAL_ANONYMOUS'", Skip::kSilent));
    const std::string name(table);
    TRY(db.exec("CREATE INDEX IF NOT EXISTS idx_" + name + "_owner_id ON " + name + "(owner_id)"));
    spdlog::info("Created index on {}.owner_id", table);
  }
  // The single row starts with the same user_id that the loop above gives as owner_id, so the two
  // match until one is changed.
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS current_user (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  user_id TEXT DEFAULT 'LOCAL_ANONYMOUS',
  email TEXT,
  display_name TEXT
);
INSERT OR IGNORE INTO current_user (id) VALUES (1);
)sql"));
  spdlog::info("Created current_user table");
  return completed(8);
}

Status step_9(Database& db) {
  // snippets has had server_version since step 4, so only last_synced_at is added here.
  if (!column_exists(db, "snippets", "last_synced_at")) {
    TRY(add_column(db, "snippets", "last_synced_at", "INTEGER DEFAULT 0"));
    spdlog::info("Added last_synced_at column to snippets table");
  }
  for (std::string_view table : {"folders", "tags"}) {
    // For folders and tags the probe on last_synced_at decides for both columns; when it succeeds,
    // server_version is not looked at.
    if (column_exists(db, table, "last_synced_at")) continue;
    TRY(add_column(db, table, "last_synced_at", "INTEGER DEFAULT 0"));
    TRY(add_column(db, table, "server_version", "INTEGER DEFAULT 0"));
    spdlog::info("Added sync tracking columns to {} table", table);
  }
  return completed(9);
}

// Each flag has its own probe, so a file that holds just one of them gains the other. The default
// 1 reads as true, like the factory values.
Status step_10(Database& db) {
  TRY(probe_add(db, "settings", "ai_enabled", "INTEGER DEFAULT 1", Skip::kSilent));
  TRY(probe_add(db, "settings", "ai_show_data_disclosure", "INTEGER DEFAULT 1", Skip::kSilent));
  return completed(10);
}

Status step_11(Database& db) {
  TRY(probe_add(db, "settings", "sync_sensitive_mode", "TEXT DEFAULT 'redact'", Skip::kLogged));
  return completed(11);
}

Status step_12(Database& db) {
  TRY(probe_add(db, "settings", "tray_click_action", "TEXT DEFAULT 'open_palette'", Skip::kLogged));
  return completed(12);
}

Status step_13(Database& db) {
  TRY(probe_add(db, "settings", "palette_always_show_filter", "INTEGER DEFAULT 0", Skip::kLogged));
  return completed(13);
}

Status step_14(Database& db) {
  TRY(probe_add(db, "settings", "palette_font_scale", "TEXT DEFAULT 'default'", Skip::kSilent));
  TRY(probe_add(db, "settings", "library_font_scale", "TEXT DEFAULT 'default'", Skip::kSilent));
  return completed(14);
}

Status step_15(Database& db) {
  TRY(probe_add(db, "settings", "palette_window_scale", "TEXT DEFAULT 'default'", Skip::kLogged));
  return completed(15);
}

// Both new tables have owner_id from their creation, so they need no part in the loop of step 8.
// The estimated cost is a REAL, while the token counts are integers.
Status step_16(Database& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS terminal_sessions (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT,
  shell TEXT NOT NULL,
  working_directory TEXT,
  status TEXT NOT NULL DEFAULT 'running',
  exit_code INTEGER,
  created_at INTEGER NOT NULL,
  ended_at INTEGER,
  owner_id TEXT DEFAULT 'LOCAL_ANONYMOUS'
);
CREATE TABLE IF NOT EXISTS agent_session_cache (
  id TEXT PRIMARY KEY NOT NULL,
  agent_type TEXT NOT NULL,
  project_path TEXT,
  session_file TEXT NOT NULL,
  model_name TEXT,
  total_input_tokens INTEGER DEFAULT 0,
  total_output_tokens INTEGER DEFAULT 0,
  total_cache_read_tokens INTEGER DEFAULT 0,
  total_cache_creation_tokens INTEGER DEFAULT 0,
  estimated_cost_usd REAL DEFAULT 0.0,
  message_count INTEGER DEFAULT 0,
  tool_call_count INTEGER DEFAULT 0,
  started_at INTEGER,
  ended_at INTEGER,
  version TEXT,
  git_branch TEXT,
  last_parsed_at INTEGER NOT NULL,
  owner_id TEXT DEFAULT 'LOCAL_ANONYMOUS'
);
)sql"));
  TRY(probe_add(db, "settings", "terminal_shell", "TEXT DEFAULT ''", Skip::kSilent));
  TRY(probe_add(db, "settings", "terminal_font_size", "INTEGER DEFAULT 14", Skip::kSilent));
  TRY(probe_add(db, "settings", "agent_tracking_enabled", "INTEGER DEFAULT 1", Skip::kSilent));
  TRY(probe_add(db, "settings", "agent_claude_code_path", "TEXT DEFAULT ''", Skip::kSilent));
  return completed(16);
}

// These SQL defaults and the factory values in the settings field list are kept equal by hand.
// settings_from_row does not see the SQL side: a NULL agent_sound_alert becomes false because the
// field list says so, not because of the 0 here.
Status step_17(Database& db) {
  TRY(probe_add(db, "settings", "agent_idle_notification", "INTEGER DEFAULT 1", Skip::kSilent));
  TRY(probe_add(db, "settings", "agent_system_notification", "INTEGER DEFAULT 0", Skip::kSilent));
  TRY(probe_add(db, "settings", "agent_sound_alert", "INTEGER DEFAULT 0", Skip::kSilent));
  TRY(probe_add(db, "settings", "agent_sound_type", "TEXT DEFAULT 'default'", Skip::kSilent));
  TRY(probe_add(db, "settings", "agent_notify_only_background", "INTEGER DEFAULT 1", Skip::kSilent));
  return completed(17);
}

Status step_18(Database& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS file_bookmarks (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  is_dir INTEGER DEFAULT 1,
  sort_order INTEGER DEFAULT 0
);
)sql"));
  // A new table already has is_dir from the CREATE above, so the error is passed over; a table
  // from before, which the CREATE leaves as it is, gains the column. The empty message and kSilent
  // together keep both outcomes out of the log.
  TRY(tolerated_add(db, "file_bookmarks", "is_dir", "INTEGER DEFAULT 1", Tolerate::kSilent, ""));
  return completed(18);
}

// Repeats the addition of step 18. After that step the column is there, so this usually ends in
// the passed-over error and a log line.
Status step_19(Database& db) {
  TRY(tolerated_add(db, "file_bookmarks", "is_dir", "INTEGER DEFAULT 1", Tolerate::kLogged));
  return completed(19);
}

// The same addition once more; here only a real addition is logged.
Status step_20(Database& db) {
  TRY(tolerated_add(db, "file_bookmarks", "is_dir", "INTEGER DEFAULT 1", Tolerate::kSilent));
  return completed(20);
}

Status step_21(Database& db) {
  TRY(tolerated_add(db, "settings", "update_channel", "TEXT DEFAULT 'stable'", Tolerate::kLogged));
  return completed(21);
}

// The default is an empty JSON array, so the existing row holds text that a JSON parser accepts.
Status step_22(Database& db) {
  TRY(tolerated_add(db, "settings", "layout_presets", "TEXT DEFAULT '[]'", Tolerate::kLogged));
  return completed(22);
}

// The additions are tolerated one by one: if the first column is there already, the second is
// still added.
Status step_23(Database& db) {
  TRY(tolerated_add(db, "settings", "command_notification_enabled", "INTEGER DEFAULT 1", Tolerate::kLogged));
  TRY(tolerated_add(db, "settings", "command_notification_threshold", "INTEGER DEFAULT 30", Tolerate::kLogged));
  return completed(23);
}

// scheduled_commands comes first because schedule_executions refers to it. Deleting a snippet sets
// snippet_id to NULL and keeps the command, while deleting a command removes its executions;
// SQLite does both only when foreign keys are enabled on the connection. finished_at is NOT NULL,
// so an execution row cannot be inserted without an end time, whereas exit_code may stay NULL.
Status step_24(Database& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS scheduled_commands (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  command TEXT NOT NULL,
  snippet_id TEXT REFERENCES snippets(id) ON DELETE SET NULL,
  working_directory TEXT NOT NULL DEFAULT '~',
  cron_expression TEXT NOT NULL,
  is_enabled INTEGER NOT NULL DEFAULT 1,
  timeout_seconds INTEGER NOT NULL DEFAULT 300,
  require_confirm INTEGER NOT NULL DEFAULT 0,
  env_vars TEXT,
  retry_count INTEGER NOT NULL DEFAULT 0,
  retry_interval_seconds INTEGER NOT NULL DEFAULT 60,
  notify_on_success INTEGER NOT NULL DEFAULT 0,
  notify_on_failure INTEGER NOT NULL DEFAULT 1,
  owner_id TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_run_at INTEGER,
  next_run_at INTEGER
);
CREATE TABLE IF NOT EXISTS schedule_executions (
  id TEXT PRIMARY KEY NOT NULL,
  schedule_id TEXT NOT NULL REFERENCES scheduled_commands(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL,
  finished_at INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  exit_code INTEGER,
  stdout TEXT,
  stderr TEXT,
  status TEXT NOT NULL DEFAULT 'success',
  attempt INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_executions_schedule ON schedule_executions(schedule_id);
CREATE INDEX IF NOT EXISTS idx_executions_started ON schedule_executions(started_at);
CREATE INDEX IF NOT EXISTS idx_schedules_next_run ON scheduled_commands(next_run_at);
)sql"));
  return completed(24);
}

// There is no default, so commands that exist already have NULL until a status is written.
Status step_25(Database& db) {
  TRY(tolerated_add(db, "scheduled_commands", "last_status", "TEXT", Tolerate::kLogged));
  return completed(25);
}

// The existing row takes 1, so the setting reads as true until 0 is written.
Status step_26(Database& db) {
  TRY(tolerated_add(db, "settings", "telemetry_enabled", "INTEGER DEFAULT 1", Tolerate::kLogged));
  return completed(26);
}

// Executions recorded before this step read 'scheduled', because the default fills the old rows.
Status step_27(Database& db) {
  TRY(tolerated_add(db, "schedule_executions", "trigger_source", "TEXT DEFAULT 'scheduled'", Tolerate::kLogged));
  return completed(27);
}

Status step_28(Database& db) {
  TRY(tolerated_add(db, "scheduled_commands", "timezone", "TEXT", Tolerate::kLogged));
  return completed(28);
}

Status step_29(Database& db) {
  // The four columns share one definition, so only the name varies. An error other than the
  // duplicate one ends the loop, and the columns after it wait for another run.
  for (std::string_view column :
       {"meter_show_context", "meter_show_five_hour", "meter_show_seven_day", "meter_show_copilot_requests"}) {
    TRY(tolerated_add(db, "settings", column, "INTEGER DEFAULT 1", Tolerate::kLogged));
  }
  return completed(29);
}

// Each addition is tolerated by itself, so a repeat after a partial run adds just the columns
// still missing. trigger_source was already added in step 27 and usually ends as a duplicate here.
// The two schedule ids for success and failure have no REFERENCES clause, so SQLite neither checks
// them nor clears them when the schedule they name is deleted.
Status step_30(Database& db) {
  TRY(tolerated_add(db, "scheduled_commands", "on_success_schedule_id", "TEXT", Tolerate::kLogged));
  TRY(tolerated_add(db, "scheduled_commands", "on_failure_schedule_id", "TEXT", Tolerate::kLogged));
  TRY(tolerated_add(db, "scheduled_commands", "condition_command", "TEXT", Tolerate::kLogged));
  TRY(tolerated_add(db, "scheduled_commands", "condition_timeout_seconds", "INTEGER DEFAULT 30", Tolerate::kLogged));
  TRY(tolerated_add(db, "schedule_executions", "trigger_source", "TEXT DEFAULT 'scheduled'", Tolerate::kLogged));
  TRY(tolerated_add(db, "schedule_executions", "parent_execution_id", "TEXT", Tolerate::kLogged));
  TRY(tolerated_add(db, "schedule_executions", "chain_depth", "INTEGER DEFAULT 0", Tolerate::kLogged));
  TRY(tolerated_add(db, "schedule_executions", "condition_output", "TEXT", Tolerate::kLogged));
  return completed(30);
}

Status step_31(Database& db) {
  // kSilent with its own message means that a log line appears only when the column really was
  // missing.
  TRY(tolerated_add(db, "schedule_executions", "trigger_source", "TEXT DEFAULT 'scheduled'", Tolerate::kSilent,
                    "Added missing trigger_source column to schedule_executions"));
  return completed(31);
}

// Unlike added_message it leaves out the closing word "table": flow_x gives "Added flow_x column
// to scheduled_commands".
std::string scheduled_commands_message(std::string_view column) {
  return "Added " + std::string(column) + " column to scheduled_commands";
}

Status step_32(Database& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS schedule_flow_groups (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  owner_id TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
)sql"));
  // flow_group_id has no reference to schedule_flow_groups, so deleting a group leaves its id in
  // the commands. Existing commands get NULL here and 0 for flow_x and flow_y.
  TRY(tolerated_add(db, "scheduled_commands", "flow_group_id", "TEXT", Tolerate::kSilent,
                    scheduled_commands_message("flow_group_id")));
  TRY(tolerated_add(db, "scheduled_commands", "flow_x", "REAL DEFAULT 0", Tolerate::kSilent,
                    scheduled_commands_message("flow_x")));
  TRY(tolerated_add(db, "scheduled_commands", "flow_y", "REAL DEFAULT 0", Tolerate::kSilent,
                    scheduled_commands_message("flow_y")));
  return completed(32);
}

// Existing commands get NULL as their pattern and 0 for the regex flag.
Status step_33(Database& db) {
  TRY(tolerated_add(db, "scheduled_commands", "failure_pattern", "TEXT", Tolerate::kSilent,
                    scheduled_commands_message("failure_pattern")));
  TRY(tolerated_add(db, "scheduled_commands", "failure_pattern_is_regex", "INTEGER DEFAULT 0", Tolerate::kSilent,
                    scheduled_commands_message("failure_pattern_is_regex")));
  return completed(33);
}

Status step_34(Database& db) {
  // The default is worked out for each inserted row: strftime gives whole seconds as text, and the
  // product is a number of milliseconds, so '1700000000' becomes 1700000000000. SQLite allows such
  // an expression in CREATE TABLE, but adding a column with one to a table that has rows fails.
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS session_names (
  session_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now') * 1000)
);
)sql"));
  return completed(34);
}

// With schedule_id as the key a schedule can have one row at most; step 44 replaces the table with
// one keyed by run. If this step runs again after that, the CREATE finds the name taken and
// changes nothing.
Status step_35(Database& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS running_schedule_pids (
  schedule_id TEXT PRIMARY KEY NOT NULL,
  pid INTEGER NOT NULL,
  started_at INTEGER NOT NULL
);
)sql"));
  return completed(35);
}

Status step_36(Database& db) {
  TRY(tolerated_add(db, "settings", "agent_launch_configs", "TEXT DEFAULT '[]'", Tolerate::kLogged));
  TRY(tolerated_add(db, "settings", "last_used_agent_type", "TEXT DEFAULT ''", Tolerate::kLogged));
  return completed(36);
}

// With foreign keys enabled, deleting a spec removes its items and its verifications, and through
// these the verification_items. spec_item_id has no REFERENCES clause, so a verification item
// keeps the id when only the spec item is deleted.
Status step_37(Database& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS specs (
  id TEXT PRIMARY KEY NOT NULL,
  session_id TEXT NOT NULL,
  project_path TEXT,
  title TEXT,
  content_md TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  source TEXT NOT NULL DEFAULT 'manual',
  start_commit TEXT
);
CREATE TABLE IF NOT EXISTS spec_items (
  id TEXT PRIMARY KEY NOT NULL,
  spec_id TEXT NOT NULL REFERENCES specs(id) ON DELETE CASCADE,
  description TEXT NOT NULL,
  order_index INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS verifications (
  id TEXT PRIMARY KEY NOT NULL,
  spec_id TEXT NOT NULL REFERENCES specs(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  summary_md TEXT,
  overall_score INTEGER,
  prompt_md TEXT,
  result_json TEXT
);
CREATE TABLE IF NOT EXISTS verification_items (
  id TEXT PRIMARY KEY NOT NULL,
  verification_id TEXT NOT NULL REFERENCES verifications(id) ON DELETE CASCADE,
  spec_item_id TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  evidence_text TEXT,
  evidence_source TEXT
);
CREATE INDEX IF NOT EXISTS idx_specs_session_id ON specs(session_id);
CREATE INDEX IF NOT EXISTS idx_verifications_spec_id ON verifications(spec_id);
CREATE INDEX IF NOT EXISTS idx_verification_items_verification_id ON verification_items(verification_id);
)sql"));
  spdlog::info("Database schema v37 migration completed — spec verification tables created");
  return {};
}

// verifications comes from step 37, so this step depends on that one. Older rows get an empty JSON
// object.
Status step_38(Database& db) {
  TRY(tolerated_add(db, "verifications", "status_overrides", "TEXT DEFAULT '{}'", Tolerate::kLogged));
  return completed(38);
}

Status step_39(Database& db) {
  TRY(tolerated_add(db, "settings", "channel_role_templates", "TEXT DEFAULT '[]'", Tolerate::kLogged));
  return completed(39);
}

// A new setting needs its column here and its line in the settings field list. The SELECT built
// from that list names each column, so it does not prepare on a file that has not been through
// this step.
Status step_40(Database& db) {
  TRY(tolerated_add(db, "settings", "usage_reset_notification", "INTEGER DEFAULT 1", Tolerate::kLogged));
  return completed(40);
}

Status step_41(Database& db) {
  TRY(tolerated_add(db, "settings", "buddy_config", "TEXT DEFAULT '{}'", Tolerate::kLogged));
  return completed(41);
}

// SQLite accepts a NOT NULL column on an existing table only with a default other than NULL, so
// each definition here carries one, and it also becomes the value of the existing commands.
Status step_42(Database& db) {
  TRY(tolerated_add(db, "scheduled_commands", "timeout_mode", "TEXT NOT NULL DEFAULT 'total'", Tolerate::kLogged));
  TRY(tolerated_add(db, "scheduled_commands", "idle_timeout_seconds", "INTEGER NOT NULL DEFAULT 180",
                    Tolerate::kLogged));
  TRY(tolerated_add(db, "scheduled_commands", "long_run_multiplier", "REAL NOT NULL DEFAULT 2.0", Tolerate::kLogged));
  return completed(42);
}

// The settings statements name their columns, so the place these two take in the table does not
// matter.
Status step_43(Database& db) {
  TRY(tolerated_add(db, "settings", "ai_provider", "TEXT DEFAULT 'anthropic'", Tolerate::kLogged));
  TRY(tolerated_add(db, "settings", "ai_model", "TEXT DEFAULT ''", Tolerate::kLogged));
  return completed(43);
}

// One row per run in progress instead of one per schedule: overlapping runs of one schedule each
// keep their row, and a row says how its run was triggered and which process leads its group (its
// start time in clock ticks after boot, as /proc gives it), so that a start after a crash ends
// every leftover group and records each run as it was started. Rows of the old table keep their
// values; their trigger reads "scheduled" and their leader's start time is unknown.
Status step_44(Database& db) {
  // execution_id exists only in the new layout, so finding it means the table was already rebuilt;
  // going on would rename the new table and copy from it as if it were the old one.
  if (column_exists(db, "running_schedule_pids", "execution_id")) return completed(44);
  // SQLite cannot change a primary key in place, so the old table is renamed, a new one is filled
  // from it, and the old one is dropped. Each copied row gets an id in the form of a version 4
  // UUID after 'exec-': 8, 4, 4, 4 and 12 hex digits. substr from position 2 cuts four digits to
  // three, making room for the fixed 4 and for one of 8, 9, a or b. The remainder is taken before
  // abs, which gives 0 to 3 and keeps abs away from the smallest 64-bit integer, where it would
  // fail.
  TRY(db.exec(R"sql(
ALTER TABLE running_schedule_pids RENAME TO running_schedule_pids_by_schedule;
CREATE TABLE running_schedule_pids (
  execution_id TEXT PRIMARY KEY NOT NULL,
  schedule_id TEXT NOT NULL,
  pid INTEGER NOT NULL,
  started_at INTEGER NOT NULL,
  trigger_source TEXT NOT NULL DEFAULT 'scheduled',
  pid_start_ticks INTEGER
);
INSERT INTO running_schedule_pids (execution_id, schedule_id, pid, started_at)
  SELECT 'exec-' || lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
         substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1) ||
         substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))),
         schedule_id, pid, started_at
  FROM running_schedule_pids_by_schedule;
DROP TABLE running_schedule_pids_by_schedule;
CREATE INDEX IF NOT EXISTS idx_running_schedule_pids_schedule_id ON running_schedule_pids(schedule_id);
)sql"));
  return completed(44);
}

#undef TRY

}  // namespace

// The position gives the step number less one: steps[0] is step_1 and steps[43] is step_44. The
// order matters, since later steps alter tables that earlier ones create; step 25, for example,
// needs scheduled_commands from step 24. A new step goes at the end and the size grows with it:
// too many entries do not compile, while too few would leave empty ones at the end. The array is
// built on the first call and shared by later ones.
const std::array<SchemaStep, 44>& schema_steps() {
  static const std::array<SchemaStep, 44> steps = {
      step_1,  step_2,  step_3,  step_4,  step_5,  step_6,  step_7,  step_8,  step_9,  step_10, step_11,
      step_12, step_13, step_14, step_15, step_16, step_17, step_18, step_19, step_20, step_21, step_22,
      step_23, step_24, step_25, step_26, step_27, step_28, step_29, step_30, step_31, step_32, step_33,
      step_34, step_35, step_36, step_37, step_38, step_39, step_40, step_41, step_42, step_43, step_44,
  };
  return steps;
}

}  // namespace tessary::db
