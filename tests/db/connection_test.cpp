// The shared connection holder and the rules the schema enforces for every statement.
#include "db/connection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace tessary::db {
namespace {

// Covers the shared connection from its first start to its misuse, then the schema that the first
// start leaves behind. A TempHome is built before init_database runs, so the file lands under that
// home, and later statements go through lock_database. SchemaRules turns results into plain text:
// an empty string for success, the engine's message for a failure, rows as lines. The rules are
// then checked by comparing strings.
TEST(ConnectionDeathTest, ReadingTheHolderBeforeInitIsFatal) {
  EXPECT_DEATH((void)lock_database(), "Database not initialized. Call init_database first.");
}

TEST(ConnectionDeathTest, SecondInitIsFatal) {
  // A death test runs this block in a child process, so neither the temporary home nor the first
  // init touches the parent's state.
  EXPECT_DEATH(
      {
        testing::TempHome home;
        (void)init_database();
        (void)init_database();
      },
      "Database already initialized");
}

TEST(Connection, FirstStartCreatesPrivateDirectoryAndCurrentFile) {
  testing::TempHome home;
  // Even the parent of the data directory is missing, so init has to create more than one level.
  ASSERT_FALSE(std::filesystem::exists(home.data_dir().parent_path()));
  auto result = init_database();
  ASSERT_TRUE(result) << result.error();
  struct stat info {};
  ASSERT_EQ(::stat(home.data_dir().c_str(), &info), 0);
  // st_mode also carries the file type; the mask leaves the permission bits. The directory needs
  // the owner's execute bit to be entered, hence 0700 here against 0600 for the file.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(home.db_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto db = lock_database();
  auto version = db->prepare("PRAGMA user_version");
  ASSERT_TRUE(version);
  ASSERT_TRUE(*version->step());
  // The number rises with each new schema step, together with the 44s in the migration tests.
  EXPECT_EQ(version->column_int(0), 44);
  auto fk = db->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(*fk->step());
  // Foreign key enforcement belongs to the connection and is not stored in the file. The delete
  // rules tested below depend on it.
  EXPECT_EQ(fk->column_int(0), 1);
}

TEST(Connection, FileThatIsNotADatabaseIsReported) {
  testing::TempHome home;
  // fopen creates no directories, and init has not run yet to make this one.
  std::filesystem::create_directories(home.data_dir());
  { FILE* f = std::fopen(home.db_path().c_str(), "w"); std::fputs(std::string(4096, 'x').c_str(), f); std::fclose(f); }
  // 4096 bytes of 'x' lack the header SQLite expects at the start of a file.
  auto result = init_database();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "file is not a database");
  // A failed init must leave the holder empty, not half set.
  EXPECT_FALSE(is_database_initialized());
}

class SchemaRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto result = init_database();
    ASSERT_TRUE(result) << result.error();
  }
  // Holds the connection for this call only, so a test can alternate it with query.
  std::string exec_error(const std::string& sql) {
    auto db = lock_database();
    auto done = db->exec(sql);
    return done ? "" : done.error();
  }
  // Joins columns with '|' and ends each row with a newline: two rows of 0 give "0\n0\n", no rows
  // give "". When the statement does not prepare, the engine's message takes the place of the rows
  // and shows up in the failed comparison.
  std::string query(const std::string& sql) {
    auto db = lock_database();
    auto stmt = db->prepare(sql);
    if (!stmt) return stmt.error();
    std::string out;
    while (*stmt->step()) {
      for (int i = 0; i < stmt->column_count(); ++i) out += (i ? "|" : "") + stmt->column_optional_text(i).value_or("NULL");
      out += "\n";
    }
    return out;
  }
  testing::TempHome home_;
};

TEST_F(SchemaRules, DeletesFollowTheReferences) {
  // Parents are inserted before the rows that refer to them. The running row names 'exec-2', which
  // has no schedule_executions row, and is still accepted: execution_id is not a reference.
  ASSERT_EQ(exec_error(R"sql(
    INSERT INTO folders (id, name) VALUES ('folder-1', 'Ops');
    INSERT INTO tags (id, name) VALUES ('tag-1', 'net'), ('tag-2', 'fs');
    INSERT INTO snippets (id, title, command, folder_id, created_at, updated_at) VALUES ('snp-1', 'Ping', 'ping -c1 host', 'folder-1', 1, 1);
    INSERT INTO snippet_tags VALUES ('snp-1', 'tag-1'), ('snp-1', 'tag-2');
    INSERT INTO usages (id, snippet_id, action, used_at) VALUES ('usage-1', 'snp-1', 'copy', 2);
    INSERT INTO scheduled_commands (id, name, command, snippet_id, cron_expression, created_at, updated_at)
      VALUES ('sched-1', 'n', 'c', 'snp-1', '* * * * *', 1, 1);
    INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms) VALUES ('exec-1', 'sched-1', 1, 2, 1);
    INSERT INTO running_schedule_pids (execution_id, schedule_id, pid, started_at) VALUES ('exec-2', 'sched-1', 1234, 1);)sql"),
            "");
  EXPECT_EQ(exec_error("DELETE FROM folders WHERE id = 'folder-1'"), "");
  // The snippet outlives its folder and merely loses the reference.
  EXPECT_EQ(query("SELECT folder_id FROM snippets"), "NULL\n");
  EXPECT_EQ(exec_error("DELETE FROM tags WHERE id = 'tag-2'"), "");
  EXPECT_EQ(query("SELECT tag_id FROM snippet_tags"), "tag-1\n");
  EXPECT_EQ(exec_error("DELETE FROM snippets WHERE id = 'snp-1'"), "");
  // UNION ALL keeps both zeros; a plain UNION would merge them into one row.
  EXPECT_EQ(query("SELECT count(*) FROM snippet_tags UNION ALL SELECT count(*) FROM usages"), "0\n0\n");
  EXPECT_EQ(query("SELECT snippet_id FROM scheduled_commands"), "NULL\n");
  EXPECT_EQ(query("SELECT count(*) FROM snippets_fts WHERE snippets_fts MATCH 'ping'"), "0\n");
  EXPECT_EQ(exec_error("DELETE FROM scheduled_commands"), "");
  // The history goes with its schedule, while the row of the running process stays.
  EXPECT_EQ(query("SELECT count(*) FROM schedule_executions UNION ALL SELECT count(*) FROM running_schedule_pids"), "0\n1\n");
}

TEST_F(SchemaRules, ConstraintsRejectBadRows) {
  struct Case { const char* sql; const char* error; };
  // The last three tables keep a single row whose id is 1, so a second row fails the CHECK.
  for (const Case& c : {
           Case{"INSERT INTO snippet_tags VALUES ('snp-none', 'tag-none')", "FOREIGN KEY constraint failed"},
           Case{"INSERT INTO snippets (id, title, command, folder_id, created_at, updated_at) VALUES ('s', 't', 'c', 'folder-none', 1, 1)",
                "FOREIGN KEY constraint failed"},
           Case{"INSERT INTO settings (id) VALUES (2)", "CHECK constraint failed: id = 1"},
           Case{"INSERT INTO current_user (id) VALUES (2)", "CHECK constraint failed: id = 1"},
           Case{"INSERT INTO sync_metadata (id) VALUES (2)", "CHECK constraint failed: id = 1"},
       }) {
    EXPECT_EQ(exec_error(c.sql), c.error) << c.sql;
  }
}

TEST_F(SchemaRules, FreshRowsCarryTheirDefaults) {
  EXPECT_EQ(query("SELECT language, hotkey_open_palette, hotkey_open_library, window_opacity, terminal_font_size, "
                  "command_notification_threshold, ai_provider, ai_model, layout_presets, buddy_config FROM settings"),
            "zh-TW|CommandOrControl+Shift+P|CommandOrControl+Shift+L|100|14|30|anthropic||[]|{}\n");
  EXPECT_EQ(query("SELECT user_id, email FROM current_user"), "LOCAL_ANONYMOUS|NULL\n");
  ASSERT_EQ(exec_error("INSERT INTO session_names (session_id, name) VALUES ('s-1', 'x')"), "");
  const std::string stamp = query("SELECT updated_at FROM session_names");
  // stoll stops at the newline that query appends.
  const long long value = std::stoll(stamp);
  // The default is whole seconds times 1000, so the last three digits are zero and the value may
  // lag the clock by up to a second.
  EXPECT_EQ(value % 1000, 0);
  EXPECT_NEAR(static_cast<double>(value), static_cast<double>(std::time(nullptr)) * 1000.0, 5000.0);
}

TEST_F(SchemaRules, UpdatingAnyColumnReindexesTheSnippet) {
  // The 'integrity-check' insert stores nothing; it is a command to the full-text index and fails
  // when the index is inconsistent.
  ASSERT_EQ(exec_error("INSERT INTO snippets (id, title, command, created_at, updated_at) VALUES ('snp-1', 'Disk', 'df -h', 1, 1);"
                       "UPDATE snippets SET is_pinned = 1;"
                       "INSERT INTO snippets_fts(snippets_fts) VALUES('integrity-check');"),
            "");
  EXPECT_EQ(query("SELECT count(*) FROM snippets_fts WHERE snippets_fts MATCH 'disk'"), "1\n");
}

}  // namespace
}  // namespace tessary::db
