// Writes of many threads sharing transactions: each caller returns only once its rows are
// committed (another connection sees them), and a job that throws does not stall the writers.
#include "db/group_commit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.hpp"
#include "support/temp_home.hpp"

namespace tessary::db {
namespace {

// Calls write_together from one thread and from many, then counts rows to see what was committed.
// SetUp opens the shared connection and creates the table that the jobs fill through insert, on
// the connection handed to them. Results are read either through a separate connection, which sees
// committed rows only, or through lock_database once the writers are joined.
class GroupCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_database());
    auto db = lock_database();
    ASSERT_TRUE(db->exec("CREATE TABLE written (writer INTEGER, n INTEGER)"));
  }

  static void insert(sqlite::Database& db, int writer, int n) {
    auto statement = db.prepare("INSERT INTO written (writer, n) VALUES (?1, ?2)");
    ASSERT_TRUE(statement);
    statement->bind_all(writer, n);
    ASSERT_TRUE(statement->run());
  }

  testing::TempHome home_;
};

TEST_F(GroupCommit, EveryCallerReturnsWithItsRowCommitted) {
  constexpr int kWriters = 16;
  constexpr int kWrites = 25;
  std::atomic<int> unseen{0};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      // Each thread reads through its own connection. The shared one would also show rows of its
      // own open transaction, and the check would pass too early.
      auto reader = open_connection(home_.db_path(), false);
      ASSERT_TRUE(reader) << reader.error();
      for (int n = 0; n < kWrites; ++n) {
        // An ASSERT inside the lambda ends only this thread's work; the rows it then leaves out
        // are missed by the total of 16 * 25 = 400 below.
        ASSERT_TRUE(write_together([&](sqlite::Database& db) { insert(db, writer, n); }));
        auto check = reader->prepare("SELECT count(*) FROM written WHERE writer = ?1 AND n = ?2");
        ASSERT_TRUE(check);
        check->bind_all(writer, n);
        auto stepped = check->step();
        if (!stepped || !*stepped || check->column_int(0) != 1) ++unseen;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(unseen.load(), 0);
  auto db = lock_database();
  auto total = db->prepare("SELECT count(*) FROM written");
  ASSERT_TRUE(total);
  ASSERT_TRUE(*total->step());
  EXPECT_EQ(total->column_int(0), kWriters * kWrites);
}

TEST_F(GroupCommit, AJobThatThrowsLeavesTheWriterUsable) {
  // The status is still a success: the exception is neither passed on to the caller nor reported
  // as an error.
  EXPECT_TRUE(write_together([](sqlite::Database&) { throw std::runtime_error("disk on fire"); }));
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 4; ++writer) {
    writers.emplace_back([&, writer] {
      EXPECT_TRUE(write_together([&](sqlite::Database& db) { insert(db, writer, 0); }));
    });
  }
  for (auto& writer : writers) writer.join();
  auto db = lock_database();
  auto total = db->prepare("SELECT count(*) FROM written");
  ASSERT_TRUE(total);
  ASSERT_TRUE(*total->step());
  EXPECT_EQ(total->column_int(0), 4);
}

TEST_F(GroupCommit, AFailedTransactionIsEveryJobsError) {
  // Another connection holds the write lock past the busy time-out: the shared transaction
  // cannot begin, and the caller hears so instead of a success.
  auto other = open_connection(home_.db_path(), false);
  ASSERT_TRUE(other);
  // With a time-out of 0 on both connections a taken lock is refused at once, so the test does not
  // wait.
  ASSERT_TRUE(other->exec("PRAGMA busy_timeout = 0"));
  {
    // The block lets go of the shared connection before write_together needs it.
    auto db = lock_database();
    ASSERT_TRUE(db->exec("PRAGMA busy_timeout = 0"));
  }
  // IMMEDIATE takes the write lock right away, without a row being written.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  bool ran = false;
  const Status status = write_together([&](sqlite::Database&) { ran = true; });
  EXPECT_FALSE(status);
  // A job must not run outside a transaction, so a failed begin skips it.
  EXPECT_FALSE(ran);
  ASSERT_TRUE(other->exec("ROLLBACK"));
}

}  // namespace
}  // namespace tessary::db
