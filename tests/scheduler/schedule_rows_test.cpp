// Reading whole schedule rows: the defaults of optional columns and the rows that cannot be read.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "db/connection.hpp"
#include "scheduler/next_run.hpp"
#include "scheduler/schedule_rows.hpp"
#include "scheduler_fixture.hpp"

namespace tessary::scheduler::testing {
namespace {

// A row of the schedule column list built from literals; `overrides` replaces columns by name.
Result<ScheduledCommand> read_row(const std::map<std::string, std::string>& overrides) {
  // The order matters, because columns are read by position: cron_expression is index 5,
  // retry_count 10 and owner_id 14, the numbers that appear in the expected errors. Values are SQL
  // text, so strings carry their own quotes. No table is involved.
  const std::vector<std::pair<std::string, std::string>> columns = {
      {"id", "'sched-1'"},         {"name", "'Backup'"},
      {"command", "'tar c .'"},    {"snippet_id", "NULL"},
      {"working_directory", "'~'"}, {"cron_expression", "'0 0 * * *'"},
      {"is_enabled", "1"},         {"timeout_seconds", "300"},
      {"require_confirm", "0"},    {"env_vars", "NULL"},
      {"retry_count", "2"},        {"retry_interval_seconds", "60"},
      {"notify_on_success", "0"},  {"notify_on_failure", "1"},
      {"owner_id", "'LOCAL_ANONYMOUS'"}, {"created_at", "10"},
      {"updated_at", "20"},        {"last_run_at", "NULL"},
      {"next_run_at", "NULL"},     {"last_status", "NULL"},
      {"timezone", "NULL"},        {"on_success_schedule_id", "NULL"},
      {"on_failure_schedule_id", "NULL"}, {"condition_command", "NULL"},
      {"condition_timeout_seconds", "NULL"}, {"flow_group_id", "NULL"},
      {"flow_x", "NULL"},          {"flow_y", "NULL"},
      {"failure_pattern", "NULL"}, {"failure_pattern_is_regex", "NULL"},
      {"timeout_mode", "NULL"},    {"idle_timeout_seconds", "NULL"},
      {"long_run_multiplier", "NULL"}};
  std::string select;
  for (const auto& [name, value] : columns) {
    auto it = overrides.find(name);
    // A bare literal has no column affinity, so SQLite keeps its type and '300' stays text. That
    // lets a test present types the reader must refuse. An override whose name is not in the list
    // has no effect.
    select += (select.empty() ? "" : ", ") + (it != overrides.end() ? it->second : value) + " AS " + name;
  }
  auto db = db::lock_database();
  auto statement = db->prepare("SELECT " + select);
  if (!statement) return fail(statement.error());
  // The statement must be stepped onto its row before any column can be read.
  auto stepped = statement->step();
  if (!stepped) return fail(stepped.error());
  return row_to_schedule(*statement);
}

TEST_F(SchedulerTest, NullOptionalColumnsReadAsTheirDefaults) {
  // With no overrides every optional column is NULL, so the values below come from the reader.
  // Columns without a default, such as snippet_id, stay empty instead.
  auto schedule = read_row({});
  ASSERT_TRUE(schedule) << schedule.error();
  EXPECT_EQ(schedule->condition_timeout_seconds, 30);
  EXPECT_EQ(schedule->idle_timeout_seconds, 180);
  EXPECT_EQ(schedule->long_run_multiplier, 2.0);
  EXPECT_EQ(schedule->flow_x, 0.0);
  EXPECT_EQ(schedule->flow_y, 0.0);
  EXPECT_FALSE(schedule->failure_pattern_is_regex);
  EXPECT_EQ(schedule->timeout_mode, TimeoutMode::kTotal);
  EXPECT_EQ(schedule->retry_count, 2);
  EXPECT_EQ(schedule->snippet_id, std::nullopt);
}

TEST_F(SchedulerTest, StoredValuesAreReadByPosition) {
  // Two values are of a type or size the field does not hold directly: is_enabled is 2 and must
  // read as true, and flow_x is an integer that must read as 12.0. Each value differs from its
  // default, so a default cannot pass for a value that was read.
  auto schedule = read_row({{"is_enabled", "2"},
                            {"timezone", "'Europe/Berlin'"},
                            {"flow_x", "12"},
                            {"flow_y", "3.5"},
                            {"failure_pattern_is_regex", "1"},
                            {"timeout_mode", "'idle'"},
                            {"idle_timeout_seconds", "5"},
                            {"long_run_multiplier", "1.5"},
                            {"condition_timeout_seconds", "7"},
                            {"next_run_at", "1700000000000"}});
  ASSERT_TRUE(schedule) << schedule.error();
  EXPECT_TRUE(schedule->is_enabled);
  EXPECT_EQ(schedule->timezone, "Europe/Berlin");
  EXPECT_EQ(schedule->flow_x, 12.0);
  EXPECT_EQ(schedule->flow_y, 3.5);
  EXPECT_TRUE(schedule->failure_pattern_is_regex);
  EXPECT_EQ(schedule->timeout_mode, TimeoutMode::kIdle);
  EXPECT_EQ(schedule->idle_timeout_seconds, 5);
  EXPECT_EQ(schedule->long_run_multiplier, 1.5);
  EXPECT_EQ(schedule->condition_timeout_seconds, 7);
  EXPECT_EQ(schedule->next_run_at, 1700000000000);
}

TEST_F(SchedulerTest, TimeoutModeTextOtherThanIdleOrNoneIsTotal) {
  // The match is exact, including case, so 'IDLE' is total. Even the integer 42 falls back to
  // total instead of failing, unlike an integer in env_vars, which the next test expects to be
  // refused.
  for (const auto& [stored, mode] : std::vector<std::pair<std::string, TimeoutMode>>{
           {"'none'", TimeoutMode::kNone}, {"'idle'", TimeoutMode::kIdle}, {"'IDLE'", TimeoutMode::kTotal},
           {"''", TimeoutMode::kTotal},   {"42", TimeoutMode::kTotal},     {"NULL", TimeoutMode::kTotal}}) {
    auto schedule = read_row({{"timeout_mode", stored}});
    ASSERT_TRUE(schedule) << schedule.error();
    EXPECT_EQ(schedule->timeout_mode, mode) << stored;
  }
}

TEST_F(SchedulerTest, RowsThatCannotBeRead) {
  struct Case {
    std::string column;
    std::string value;
    std::string error;
  };
  // NULL is refused where a column is required, and text is not converted to a number. 4294967296
  // is 2 to the power 32, one more than an unsigned 32-bit integer can hold, so it is refused
  // rather than wrapped to 0. An optional column such as env_vars may be NULL but not of another
  // type.
  for (const auto& c : std::vector<Case>{
           {"cron_expression", "NULL", "Invalid column type Null at index: 5, name: cron_expression"},
           {"owner_id", "NULL", "Invalid column type Null at index: 14, name: owner_id"},
           {"timeout_seconds", "'300'", "Invalid column type Text at index: 7, name: timeout_seconds"},
           {"retry_count", "4294967296", "Integer 4294967296 out of range at index 10"},
           {"env_vars", "5", "Invalid column type Integer at index: 9, name: env_vars"}}) {
    // Just one column departs from a readable row, so the error can come only from that column.
    auto schedule = read_row({{c.column, c.value}});
    ASSERT_FALSE(schedule) << c.column;
    EXPECT_EQ(schedule.error(), c.error);
  }
}

TEST_F(SchedulerTest, LoadScheduleById) {
  auto stored = make_schedule("echo hi");
  auto loaded = load_schedule_by_id(stored.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->command, "echo hi");
  EXPECT_EQ(loaded->working_directory, "~");
  // An unknown id gives an empty result, which callers must check before using the schedule.
  EXPECT_EQ(load_schedule_by_id("sched-unknown"), std::nullopt);
}

// Expressions may have five fields, or six with seconds in front, and the zone may be left out. An
// empty result means there is no next run: weekday 0 yields none here, and neither does a seventh
// field that names a year already past.
TEST(NextRunTime, FromTheStoredExpressionAndZone) {
  EXPECT_TRUE(compute_next_run_time("*/5 * * * *", std::string("Europe/Berlin")));
  EXPECT_TRUE(compute_next_run_time("0 0 9 * * *", std::nullopt));
  EXPECT_FALSE(compute_next_run_time("0 8 * * 0", std::nullopt));
  EXPECT_FALSE(compute_next_run_time("0 0 0 * * * 2020", std::string("UTC")));
  EXPECT_FALSE(system_timezone().empty());
}

}  // namespace
}  // namespace tessary::scheduler::testing
