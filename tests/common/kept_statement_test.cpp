// Statements kept by the connection between calls: a reused statement starts from its first row
// with no value left from its last use, one still in use is never handed out twice, and a kept
// statement left in the middle of its rows does not hold the file against other connections.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "support/temp_home.hpp"

namespace tessary::sqlite {
namespace {

class KeptStatement : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = home_.root() / "kept.db";
    auto opened = Database::open(path_);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (k INTEGER, v TEXT);"
                         "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three');"));
  }

  std::vector<std::string> values_above(int k) {
    std::vector<std::string> out;
    auto statement = db_.prepare_cached("SELECT v FROM t WHERE k > ?1 ORDER BY k");
    EXPECT_TRUE(statement) << statement.error();
    statement->bind(1, k);
    while (true) {
      auto row = statement->step();
      EXPECT_TRUE(row) << row.error();
      if (!row || !*row) break;
      out.push_back(statement->column_text(0));
    }
    return out;
  }

  testing::TempHome home_;
  std::filesystem::path path_;
  Database db_;
};

TEST_F(KeptStatement, ReuseStartsAfreshWithItsNewValues) {
  EXPECT_EQ(values_above(1), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(values_above(2), (std::vector<std::string>{"three"}));
  // Left after its first row: the next use still starts at the first row.
  {
    auto statement = db_.prepare_cached("SELECT v FROM t WHERE k > ?1 ORDER BY k");
    ASSERT_TRUE(statement);
    statement->bind(1, 0);
    ASSERT_TRUE(statement->step().value_or(false));
  }
  EXPECT_EQ(values_above(0), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(KeptStatement, ValuesOfTheLastUseAreCleared) {
  ASSERT_TRUE(db_.exec("CREATE TABLE pairs (a TEXT, b TEXT)"));
  const std::string insert = "INSERT INTO pairs (a, b) VALUES (?1, ?2)";
  {
    auto statement = db_.prepare_cached(insert);
    ASSERT_TRUE(statement);
    statement->bind_all("x", "y");
    ASSERT_TRUE(statement->run());
  }
  {
    auto statement = db_.prepare_cached(insert);
    ASSERT_TRUE(statement);
    statement->bind(1, "z");  // the second value is left unbound: NULL, not "y"
    ASSERT_TRUE(statement->run());
  }
  auto check = db_.prepare("SELECT count(*) FROM pairs WHERE a = 'z' AND b IS NULL");
  ASSERT_TRUE(check);
  ASSERT_TRUE(check->step().value_or(false));
  EXPECT_EQ(check->column_int(0), 1);
}

TEST_F(KeptStatement, TheSameTextInsideItsOwnRowsGetsAStatementOfItsOwn) {
  const std::string sql = "SELECT k FROM t ORDER BY k";
  auto outer = db_.prepare_cached(sql);
  ASSERT_TRUE(outer);
  std::vector<std::int64_t> pairs;
  while (outer->step().value_or(false)) {
    auto inner = db_.prepare_cached(sql);
    ASSERT_TRUE(inner);
    while (inner->step().value_or(false)) pairs.push_back(outer->column_int(0) * 10 + inner->column_int(0));
  }
  EXPECT_EQ(pairs, (std::vector<std::int64_t>{11, 12, 13, 21, 22, 23, 31, 32, 33}));
  outer = fail("released");

  // A moved statement keeps its place and its claim on the kept one.
  auto first = db_.prepare_cached(sql);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->step().value_or(false));
  Statement moved = std::move(*first);
  auto second = db_.prepare_cached(sql);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->step().value_or(false));
  EXPECT_EQ(second->column_int(0), 1);
  ASSERT_TRUE(moved.step().value_or(false));
  EXPECT_EQ(moved.column_int(0), 2);
}

TEST_F(KeptStatement, TransactionsAndErrorsLeaveTheConnectionUsable) {
  {
    auto transaction = Transaction::begin(db_);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db_.exec("INSERT INTO t VALUES (4, 'four')"));
  }  // rolled back
  {
    auto transaction = Transaction::begin(db_);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db_.exec("INSERT INTO t VALUES (5, 'five')"));
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(values_above(3), (std::vector<std::string>{"five"}));

  auto broken = db_.prepare_cached("SELECT nope FROM t");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "no such column: nope");

  // A statement left in the middle of its rows holds no read snapshot once released: another
  // connection's commit becomes visible, and the file can be checkpointed.
  {
    auto statement = db_.prepare_cached("SELECT v FROM t WHERE k > ?1 ORDER BY k");
    ASSERT_TRUE(statement);
    statement->bind(1, 0);
    ASSERT_TRUE(statement->step().value_or(false));
  }
  auto other = Database::open(path_);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("INSERT INTO t VALUES (6, 'six')"));
  auto busy = other->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(busy);
  ASSERT_TRUE(busy->step().value_or(false));
  EXPECT_EQ(busy->column_int(0), 0) << "the checkpoint was blocked";
  EXPECT_EQ(values_above(4), (std::vector<std::string>{"five", "six"}));
}

}  // namespace
}  // namespace tessary::sqlite
