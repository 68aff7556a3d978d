// Migration runs against files written by the sqlite3 command-line tool: a new file, files left
// by older releases, files from newer releases, and files the runner must refuse to half-change.
#include "db/migrations.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "db/connection.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace tessary::db {
namespace {

using testing::fixture;
using testing::read_file;
using testing::run_sqlite3;

// Builds database files with the sqlite3 tool, migrates them through run_migrations and inspects
// the outcome with the same tool. build_fixture lays down an old file, migrate opens it, runs the
// steps and closes it again, and signature and dump turn schema and contents into text to compare.
// sqlite3_ok carries all tool calls made this way; a nonzero exit is recorded as a failure, but
// the output is still returned and the test goes on.
std::string sqlite3_ok(const std::filesystem::path& db, const std::string& sql) {
  auto result = run_sqlite3(db.string(), sql);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

std::string signature(const std::filesystem::path& db) { return sqlite3_ok(db, read_file(fixture("db/schema_signature.sql"))); }
// The dump does not include user_version, so tests that care about the version ask for it
// separately.
std::string dump(const std::filesystem::path& db) { return sqlite3_ok(db, ".dump\n"); }

// The scripts run in the order given, each on top of the one before. With no SQL at all the tool
// is not started and no file appears, which is how the "new_file" case lets the migration create
// it. Called on an existing file, it changes that file.
void build_fixture(const std::filesystem::path& db, const std::vector<std::string>& files, const std::string& extra = "") {
  std::string sql;
  for (const auto& file : files) sql += read_file(fixture("db/" + file));
  sql += extra;
  if (!sql.empty()) sqlite3_ok(db, sql);
}

// A failure to open and a failure to migrate come back in the same form. The connection closes on
// return, before the tool looks at the file.
Status migrate(const std::filesystem::path& db) {
  auto connection = open_connection(db);
  if (!connection) return fail(connection.error());
  return run_migrations(*connection);
}

struct FixtureCase {
  const char* name;
  std::vector<std::string> files;
  std::string extra;
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class MigrationFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(MigrationFixtures, ReachTheCurrentSchemaAndASecondRunChangesNothing) {
  testing::TempHome home;
  const auto db = home.root() / "fixture.db";
  build_fixture(db, GetParam().files, GetParam().extra);

  auto first = migrate(db);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(sqlite3_ok(db, "PRAGMA user_version;"), "44\n");
  // WAL mode is stored in the file, so the tool sees what the migrating connection set.
  EXPECT_EQ(sqlite3_ok(db, "PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(signature(db), read_file(fixture("db/schema_v44.txt")));
  // A passing check prints nothing; the extra SELECT gives the comparison a line to match.
  EXPECT_EQ(sqlite3_ok(db, "INSERT INTO snippets_fts(snippets_fts) VALUES('integrity-check'); SELECT 'ok';"), "ok\n");
  EXPECT_EQ(sqlite3_ok(db, "PRAGMA foreign_key_check;"), "");
  EXPECT_EQ(sqlite3_ok(db, "SELECT count(*) FROM settings; SELECT count(*) FROM current_user; SELECT count(*) FROM sync_metadata;"),
            "1\n1\n1\n");

  const std::string before = dump(db);
  {
    testing::LogCapture log;
    // Back at version 0, the second run goes through the steps again on a schema that already has
    // everything. The reset does not disturb the comparison with `before`, as the dump leaves the
    // version out.
    sqlite3_ok(db, "PRAGMA user_version = 0;");
    auto second = migrate(db);
    ASSERT_TRUE(second) << second.error();
  }
  EXPECT_EQ(dump(db), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MigrationFixtures,
    ::testing::Values(FixtureCase{"new_file", {}, ""},
                      FixtureCase{"negative_version", {}, "PRAGMA user_version = -7;"},
                      FixtureCase{"v6", {"v6.sql"}, ""},
                      FixtureCase{"v18", {"v6.sql", "v18.sql"}, ""},
                      FixtureCase{"v30", {"v6.sql", "v18.sql", "v30.sql"}, ""},
                      FixtureCase{"v42", {"v6.sql", "v18.sql", "v30.sql", "v42.sql"}, ""},
                      FixtureCase{"v43", {"v6.sql", "v18.sql", "v30.sql", "v42.sql", "v43.sql"}, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Migrations, OldRowsKeepTheirValuesAndNewColumnsTakeDefaults) {
  testing::TempHome home;
  const auto db = home.root() / "old.db";
  build_fixture(db, {"v6.sql", "v18.sql", "v30.sql"});
  ASSERT_TRUE(migrate(db));
  // 'en' and 16 differ from the fresh defaults ('zh-TW' and 14), so they must come from the old
  // file, while 'anthropic' and '{}' equal the defaults of a new row.
  EXPECT_EQ(sqlite3_ok(db, "SELECT language, theme, terminal_font_size, ai_provider, buddy_config FROM settings;"),
            "en|light|16|anthropic|{}\n");
  // The snippet gets the anonymous owner even though this file's current user is user-42.
  EXPECT_EQ(sqlite3_ok(db, "SELECT id, folder_id, is_pinned, owner_id FROM snippets;"), "snp-1|folder-1|1|LOCAL_ANONYMOUS\n");
  EXPECT_EQ(sqlite3_ok(db, "SELECT user_id, email FROM current_user;"), "user-42|dev@example.com\n");
  EXPECT_EQ(sqlite3_ok(db, "SELECT timezone, timeout_mode, idle_timeout_seconds, long_run_multiplier FROM scheduled_commands;"),
            "Europe/Paris|total|180|2.0\n");
  EXPECT_EQ(sqlite3_ok(db, "SELECT trigger_source, chain_depth FROM schedule_executions;"), "scheduled|0\n");
  // Comparing rowids shows that the index entry points back at the snippet, not just that the word
  // is found.
  EXPECT_EQ(sqlite3_ok(db, "SELECT rowid FROM snippets_fts WHERE snippets_fts MATCH 'status';"),
            sqlite3_ok(db, "SELECT rowid FROM snippets WHERE id = 'snp-1';"));
}

// Runs in progress were kept one row per schedule; now each run has its own row, with its trigger
// and its leader's start time. The rows of a version-43 file keep their schedule, pid and start,
// each gets an execution id of its own, and overlapping runs of one schedule can then be stored.
TEST(Migrations, RunningRowsOfAVersion43FileBecomeOneRowPerRun) {
  testing::TempHome home;
  const auto db = home.root() / "v43.db";
  build_fixture(db, {"v6.sql", "v18.sql", "v30.sql", "v42.sql", "v43.sql"});
  ASSERT_TRUE(migrate(db));
  // quote() prints NULL as a word; without it the tool would leave the field empty, as in the last
  // query of this test.
  EXPECT_EQ(sqlite3_ok(db, "SELECT schedule_id, pid, started_at, trigger_source, quote(pid_start_ticks) FROM "
                           "running_schedule_pids ORDER BY started_at;"),
            "sched-backup|4242|1700000000000|scheduled|NULL\n"
            "sched-report|4343|1700000060000|scheduled|NULL\n");
  // The pattern asks for 'exec-', eight hex digits and a later group starting with 4, the look of
  // a random UUID. DISTINCT makes a shared id count as 1 instead of 2.
  EXPECT_EQ(sqlite3_ok(db, "SELECT count(DISTINCT execution_id) FROM running_schedule_pids WHERE execution_id GLOB "
                           "'exec-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-*-4*';"),
            "2\n");
  EXPECT_EQ(sqlite3_ok(db, "SELECT count(*) FROM sqlite_master WHERE name = 'running_schedule_pids_by_schedule';"),
            "0\n");
  // A second run of a schedule that already runs, started by hand.
  EXPECT_EQ(sqlite3_ok(db, "INSERT INTO running_schedule_pids (execution_id, schedule_id, pid, started_at, "
                           "trigger_source, pid_start_ticks) VALUES ('exec-2', 'sched-backup', 4444, 1700000120000, "
                           "'manual', 987654); SELECT trigger_source, pid_start_ticks FROM running_schedule_pids "
                           "WHERE schedule_id = 'sched-backup' ORDER BY started_at;"),
            "scheduled|\nmanual|987654\n");
}

TEST(Migrations, NewFileLogsTheStepsItPassesOver) {
  testing::TempHome home;
  testing::LogCapture log;
  ASSERT_TRUE(migrate(home.root() / "new.db"));
  // Steps report existing columns even on a new file, because an earlier step of the same run has
  // already created them.
  for (const char* line : {"Migrating database from version 0 to 44", "Database schema v1 created successfully",
                           "onboarding_complete column already exists, skipping",
                           "is_dir column already exists or skipped: duplicate column name: is_dir",
                           "trigger_source column already exists or skipped: duplicate column name: trigger_source",
                           "Added ai_model column to settings table",
                           "Database schema v37 migration completed — spec verification tables created",
                           "Database schema v43 migration completed",
                           "Database schema v44 migration completed"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

TEST(Migrations, CurrentAndNewerFilesAreLeftUntouched) {
  testing::TempHome home;
  const auto db = home.root() / "current.db";
  ASSERT_TRUE(migrate(db));
  // 44 is the current version and 50 a newer one; neither may be changed, lowered or logged about.
  for (int version : {44, 50}) {
    sqlite3_ok(db, "PRAGMA user_version = " + std::to_string(version) + ";");
    const std::string before = dump(db);
    testing::LogCapture log;
    ASSERT_TRUE(migrate(db));
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    EXPECT_EQ(sqlite3_ok(db, "PRAGMA user_version;"), std::to_string(version) + "\n");
    EXPECT_EQ(dump(db), before);
  }
}

TEST(Migrations, ExistingPackFolderColumnStillGetsItsIndex) {
  testing::TempHome home;
  const auto db = home.root() / "v6-folder.db";
  // The column is there but its index is not: passing over the column must not pass over the index
  // too.
  build_fixture(db, {"v6.sql"}, "ALTER TABLE installed_packs ADD COLUMN folder_id TEXT;");
  testing::LogCapture log;
  ASSERT_TRUE(migrate(db));
  EXPECT_TRUE(log.contains("folder_id column already exists, skipping"));
  EXPECT_EQ(sqlite3_ok(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_installed_packs_folder_id';"), "1\n");
}

TEST(Migrations, BookmarksWithoutDirectoryFlagGainIt) {
  testing::TempHome home;
  const auto db = home.root() / "v18-no-is-dir.db";
  build_fixture(db, {"v6.sql", "v18.sql"},
                "DROP TABLE file_bookmarks;"
                "CREATE TABLE file_bookmarks (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, sort_order INTEGER DEFAULT 0);"
                "INSERT INTO file_bookmarks VALUES ('fbk-1', 'src', '/src', 3);");
  testing::LogCapture log;
  ASSERT_TRUE(migrate(db));
  EXPECT_TRUE(log.contains("Added is_dir column to file_bookmarks table"));
  // The old row keeps its sort order of 3 and gets 1 as its directory flag.
  EXPECT_EQ(sqlite3_ok(db, "SELECT id, sort_order, is_dir FROM file_bookmarks;"), "fbk-1|3|1\n");
}

// A failing step leaves the whole file as it was, version included; only the duplicate-column
// error is ever passed over.
TEST(Migrations, FailedStepRollsTheWholeRunBack) {
  testing::TempHome home;
  const auto db = home.root() / "broken.db";
  // A view now holds the table's name, so a later step that adds a column to it fails with an
  // error other than the duplicate-column one.
  build_fixture(db, {"v6.sql", "v18.sql", "v30.sql"},
                "ALTER TABLE scheduled_commands RENAME TO schedules_aside;"
                "CREATE VIEW scheduled_commands AS SELECT * FROM schedules_aside;");
  const std::string before = dump(db);
  auto result = migrate(db);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot add a column to a view");
  // Equal dumps show that the steps which ran before the failing one were undone as well.
  EXPECT_EQ(dump(db), before);
  EXPECT_EQ(sqlite3_ok(db, "PRAGMA user_version;"), "30\n");

  // Once the cause is repaired the next start completes.
  build_fixture(db, {}, "DROP VIEW scheduled_commands; ALTER TABLE schedules_aside RENAME TO scheduled_commands;");
  auto repaired = migrate(db);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(signature(db), read_file(fixture("db/schema_v44.txt")));
}

// Another process holding the write lock makes the run wait the busy time-out and then fail with
// the engine's text, leaving the file unmigrated.
TEST(Migrations, WriterInAnotherProcessFailsTheRun) {
  testing::TempHome home;
  const auto db = home.root() / "locked.db";
  const auto marker = home.root() / "locked.txt";
  // Switching to WAL needs the file to itself; setting it now means no switch is due while the
  // holder has its lock.
  build_fixture(db, {"v6.sql"}, "PRAGMA journal_mode = WAL;");
  // popen gives a pipe in one direction only, here the tool's input, so its output goes to a file
  // that the test can poll.
  const std::string command = "sqlite3 " + db.string() + " > " + marker.string();
  FILE* holder = ::popen(command.c_str(), "w");
  ASSERT_NE(holder, nullptr);
  // The word is printed after the INSERT, so seeing it in the marker file means the lock is held.
  std::fputs("BEGIN IMMEDIATE;\nINSERT INTO folders (id, name) VALUES ('folder-lock', 'x');\n.print locked\n", holder);
  // Without the flush the commands would sit in this process's buffer and the wait below would run
  // out.
  std::fflush(holder);
  // Waits at most 500 times 10 ms, about five seconds; the ASSERT below tells a time-out from
  // success.
  for (int i = 0; i < 500 && read_file(marker).find("locked") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(read_file(marker).find("locked"), std::string::npos);

  auto result = migrate(db);
  // The lock is released only after migrate has returned, and the tool has exited before the
  // checks read the file.
  std::fputs("ROLLBACK;\n", holder);
  ::pclose(holder);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "database is locked");
  EXPECT_EQ(sqlite3_ok(db, "PRAGMA user_version;"), "6\n");
  // The table is created by a step after version 6, so its absence shows that nothing was half
  // applied.
  EXPECT_EQ(sqlite3_ok(db, "SELECT count(*) FROM sqlite_master WHERE name = 'current_user';"), "0\n");
}

}  // namespace
}  // namespace tessary::db
