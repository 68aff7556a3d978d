// A fresh database in a private home for each library test, with helpers to run raw SQL.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/connection.hpp"
#include "support/temp_home.hpp"

namespace tessary::testing {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::init_database();
    ASSERT_TRUE(opened) << opened.error();
  }

  void exec(const std::string& sql) {
    auto db = db::lock_database();
    auto done = db->exec(sql);
    ASSERT_TRUE(done) << done.error() << "\n" << sql;
  }

  // Rows joined by "\n", columns by "|", NULL as "NULL".
  std::string query(const std::string& sql) {
    auto db = db::lock_database();
    auto stmt = db->prepare(sql);
    if (!stmt) return stmt.error();
    std::string out;
    while (true) {
      auto row = stmt->step();
      if (!row) return row.error();
      if (!*row) break;
      for (int i = 0; i < stmt->column_count(); ++i) {
        out += (i ? "|" : "") + stmt->column_optional_text(i).value_or("NULL");
      }
      out += "\n";
    }
    return out;
  }

  TempHome home_;
};

}  // namespace tessary::testing
