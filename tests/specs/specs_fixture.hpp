// The spec and verification tests: one database made by the application's migrations for the
// whole test program (emptied before each test), a private HOME with real git settings, and the
// router with every family bound, called as a page calls it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/router.hpp"
#include "app/runtime.hpp"
#include "db/connection.hpp"
#include "git/git_repo.hpp"
#include "support/files.hpp"

namespace tessary::testing {

inline const std::filesystem::path& specs_database() {
  static const std::filesystem::path file = [] {
    const auto folder = make_temp_dir("tessary-specs-db");
    auto opened = db::init_database_at(folder / "tessary.db");
    if (!opened) throw std::runtime_error(opened.error());
    return folder / "tessary.db";
  }();
  return file;
}

// Runs statements on the shared connection; a failure fails the test.
inline void run_sql(const std::string& statements) {
  auto db = db::lock_database();
  auto ran = db->exec(statements);
  ASSERT_TRUE(ran) << ran.error() << "\n" << statements;
}

// The first column of the first row as text ("NULL" for null, "" without a row).
inline std::string sql_value(const std::string& query) {
  auto db = db::lock_database();
  auto statement = db->prepare(query);
  if (!statement) return "error: " + statement.error();
  auto row = statement->step();
  if (!row || !*row) return "";
  return statement->is_null(0) ? "NULL" : statement->column_text(0);
}

class SpecsTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    specs_database();
    run_sql("DELETE FROM verifications; DELETE FROM specs;");
    app::bind_all_commands(router_);
  }

  Result<app::ReplyValue> call(std::string_view name, app::Json args) const { return router_.call(name, std::move(args)); }

  // A spec row with chosen times, straight into the table.
  static void insert_spec(const std::string& id, const std::string& session, const std::string& project,
                          std::int64_t updated_at, const std::string& title_sql = "NULL",
                          const std::string& start_commit_sql = "NULL") {
    run_sql("INSERT INTO specs (id, session_id, project_path, title, content_md, created_at, updated_at, source, "
            "start_commit) VALUES ('" + id + "', '" + session + "', '" + project + "', " + title_sql +
            ", '- do it', 1000, " + std::to_string(updated_at) + ", 'manual', " + start_commit_sql + ");");
  }

  app::Runtime runtime_{2, 2};
  app::Router router_{runtime_};
};

}  // namespace tessary::testing
