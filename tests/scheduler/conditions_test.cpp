// Condition commands and skipped executions.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "db/connection.hpp"
#include "scheduler/conditions.hpp"
#include "scheduler/run_registry.hpp"
#include "scheduler_fixture.hpp"
#include "support/log_capture.hpp"

namespace tessary::scheduler::testing {
namespace {

using namespace std::chrono_literals;

// One row of the table: the command to run as the condition, and the verdict and text that must
// come back exactly. The name becomes part of the test name, so it must be unique and hold only
// letters, digits and underscores.
struct ConditionCase {
  const char* name;
  std::string command;
  bool passed;
  std::string output;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the case name instead of
// a byte dump of the struct.
void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }

class ConditionOutcomes : public SchedulerTest, public ::testing::WithParamInterface<ConditionCase> {};

// A condition that ran to its end yields a value even when it failed: a non-zero exit or a signal
// only sets passed to false. The error side is for conditions that timed out, were cancelled or
// could not start, as the tests below check.
TEST_P(ConditionOutcomes, PassOnlyOnExitZero) {
  const auto& c = GetParam();
  auto schedule = make_schedule("true");
  schedule.condition_command = c.command;
  auto outcome = execute_condition(schedule);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->passed, c.passed);
  EXPECT_EQ(outcome->output, c.output);
}

// The stderr byte is written first, yet "ab" is expected, so stdout comes before stderr whatever
// the timing, with no separator between them. Of 70000 bytes the first 65536 are kept and the
// marker is appended. The bare cat ends at once only because its input is already at end of file.
INSTANTIATE_TEST_SUITE_P(
    Table, ConditionOutcomes,
    ::testing::Values(ConditionCase{"exit_zero", "echo yes", true, "yes\n"},
                      ConditionCase{"exit_one_keeps_output", "echo no; exit 1", false, "no\n"},
                      ConditionCase{"signal", "echo gone; kill -9 $$", false, "gone\n"},
                      ConditionCase{"stdout_then_stderr", "printf b >&2; printf a", true, "ab"},
                      ConditionCase{"long_output_cut", "head -c 70000 /dev/zero | tr '\\0' z", true,
                                    std::string(65536, 'z') + "... (truncated)"},
                      ConditionCase{"stdin_is_dev_null", "cat", true, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SchedulerTest, ConditionRunsInTheScheduleDirectoryAndEnvironment) {
  std::filesystem::create_directories(home() / "work");
  auto schedule = make_schedule("true");
  schedule.working_directory = "~/work";
  schedule.env_vars = R"({"FLAG":"on"})";
  // The variable comes from the schedule's JSON and the directory from the "~" path, so one output
  // checks both. The -P option prints the path with symbolic links resolved, which is why the
  // expected path goes through canonical().
  schedule.condition_command = "pwd -P; echo $FLAG";
  auto outcome = execute_condition(schedule);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->output, std::filesystem::canonical(home() / "work").string() + "\non\n");
}

TEST_F(SchedulerTest, ConditionTimeOutKillsItsGroup) {
  const auto pid_file = home() / "condition.pid";
  auto schedule = make_schedule("true");
  // The shell writes its own pid, which the test then uses as the group id. Of the two sleeps, one
  // is in the background: killing just the shell would leave sleeps alive in the group and fail
  // the check below.
  schedule.condition_command = "echo $$ > " + pid_file.string() + "; sleep 30 & sleep 30";
  schedule.condition_timeout_seconds = 1;
  auto outcome = execute_condition(schedule);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Condition command timed out");
  std::ifstream in(pid_file);
  pid_t group = 0;
  in >> group;
  // If the pid file could not be read, group is still 0, and kill(-group) would then signal the
  // test's own process group.
  ASSERT_GT(group, 0);
  // The group may need a moment to vanish after the time-out is reported, so the test polls for up
  // to 5 seconds and leaves the verdict to the check after the loop.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!live_processes_in_group(group).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(live_processes_in_group(group).empty());
  ::kill(-group, SIGKILL);
}

TEST_F(SchedulerTest, ConditionLimitsOutsideTheRange) {
  auto schedule = make_schedule("true");
  schedule.condition_command = "echo ok";
  // Both extremes must leave a quick command time to finish: -5 must not count as a limit already
  // passed, and the largest 64-bit value must not overflow into an early deadline.
  for (std::int64_t limit : {std::int64_t{-5}, std::numeric_limits<std::int64_t>::max()}) {
    schedule.condition_timeout_seconds = limit;
    auto outcome = execute_condition(schedule);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->passed);
  }
}

TEST_F(SchedulerTest, ConditionWithZeroLimitAlwaysTimesOut) {
  auto schedule = make_schedule("true");
  schedule.condition_command = "sleep 2";
  // Zero is a real limit that is used up at once, unlike the negative value above. The two-second
  // sleep ensures that the command cannot finish first.
  schedule.condition_timeout_seconds = 0;
  auto outcome = execute_condition(schedule);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Condition command timed out");
}

TEST_F(SchedulerTest, CancellingTheScheduleKillsItsCondition) {
  auto schedule = make_schedule("true");
  // The marker file is written before the sleeps, so its existence proves that the shell is
  // running and there is something to cancel.
  schedule.condition_command = "echo started > " + (home() / "started").string() + "; sleep 300 & sleep 300";
  // execute_condition blocks, so it needs a thread of its own. With a deferred launch it would not
  // begin until get(), and the wait for the marker would run out. The lambda holds the schedule by
  // reference, so the schedule must stay unchanged until get() returns.
  auto pending = std::async(std::launch::async, [&] { return execute_condition(schedule); });
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(home() / "started") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(cancel_running_schedule(schedule.id));
  auto outcome = pending.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Condition command cancelled");
  // A condition is not a run of the schedule's command.
  EXPECT_TRUE(std::find(running_schedule_ids().begin(), running_schedule_ids().end(), schedule.id) ==
              running_schedule_ids().end());
}

TEST_F(SchedulerTest, ConditionThatCannotStart) {
  auto schedule = make_schedule("true");
  // The command itself would succeed, so the error can only come from the directory, and it is
  // reported as a failed start rather than as a condition that did not pass.
  schedule.working_directory = "/does/not/exist";
  schedule.condition_command = "true";
  auto outcome = execute_condition(schedule);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Failed to spawn condition: No such file or directory");
}

TEST_F(SchedulerTest, SkippedExecutionRow) {
  auto schedule = make_schedule("true");
  record_skipped_execution(schedule, "not today");
  auto db = db::lock_database();
  // The comparison and the IS NULL tests give 0 or 1 in SQLite, so columns 4 to 8 can all be
  // checked as integers in one loop. Equal start and finish times go with the duration of 0.
  auto row = db->prepare(
      "SELECT status, attempt, trigger_source, duration_ms, started_at = finished_at, exit_code IS NULL, "
      "stdout IS NULL, stderr IS NULL, parent_execution_id IS NULL, condition_output, id "
      "FROM schedule_executions WHERE schedule_id = ?1");
  row->bind(1, schedule.id);
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(row->column_text(0), "skipped");
  EXPECT_EQ(row->column_int(1), 1);
  EXPECT_EQ(row->column_text(2), "scheduled");
  EXPECT_EQ(row->column_int(3), 0);
  for (int column = 4; column <= 8; ++column) EXPECT_EQ(row->column_int(column), 1) << column;
  EXPECT_EQ(row->column_text(9), "not today");
  EXPECT_TRUE(row->column_text(10).starts_with("exec-"));
}

TEST_F(SchedulerTest, SkippedExecutionThatCannotBeWrittenIsLogged) {
  // This schedule is never inserted, so the row's reference to it fails. The capture must exist
  // before the call, because the log is where the failure shows.
  ScheduledCommand schedule;
  schedule.id = "sched-missing";
  tessary::testing::LogCapture log;
  record_skipped_execution(schedule, "x");
  EXPECT_TRUE(log.contains("Failed to insert skipped execution: FOREIGN KEY constraint failed"));
}

}  // namespace
}  // namespace tessary::scheduler::testing
