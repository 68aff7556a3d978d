// Time-out modes, long-run detection and cancellation, with real process trees: after a run is
// timed out or cancelled no process of its group may be left (looked up through /proc).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.hpp"
#include "scheduler/run_engine.hpp"
#include "scheduler/run_registry.hpp"
#include "scheduler/timeout.hpp"
#include "scheduler_fixture.hpp"
#include "support/log_capture.hpp"

namespace tessary::scheduler::testing {
namespace {

using namespace std::chrono_literals;

// The first stdout line of these commands is the shell's pid, which is also the group id.
pid_t group_of(const ScheduleExecution& run) {
  // Without a line feed, find gives npos and the whole text is taken; stol throws if it does not
  // begin with a number, which fails the test.
  const auto& text = run.stdout_text.value_or("");
  return static_cast<pid_t>(std::stol(text.substr(0, text.find('\n'))));
}

// Polls for up to 5 s, then looks once more for the verdict. The SIGKILL after it clears up
// whatever a failed expectation found, so no sleeping process outlives the test.
void expect_group_gone(pid_t group) {
  // SIGKILLed members may take a moment to become zombies.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!live_processes_in_group(group).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(live_processes_in_group(group).empty()) << "group " << group;
  ::kill(-group, SIGKILL);
}

TEST_P(ShellTest, TotalTimeOutKillsTheTreeAndKeepsOutputRead) {
  // Leaves one sleep in the background and one in the foreground, both in the shell's group:
  // killing the shell alone would leave them running and fail the group check.
  auto schedule = make_schedule("echo $$; echo partial >&2; sleep 30 & sleep 30");
  schedule.timeout_seconds = 1;
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "timeout");
  EXPECT_EQ(run->exit_code, std::nullopt);
  // The notice is added after the stderr already read, so output from before the kill is not lost.
  EXPECT_EQ(run->stderr_text, "partial\nProcess timed out");
  expect_group_gone(group_of(*run));
  // Reads the stored row as well, since the returned value and the database could differ; a killed
  // run has a null exit code in both.
  auto row = execution_row(run->id);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["stderr"], "partial\nProcess timed out");
  EXPECT_EQ((*row)["exit_code"], nullptr);
}

TEST_P(ShellTest, IdleTimeOutEndsASilentCommand) {
  auto schedule = make_schedule("echo $$; sleep 30");
  schedule.timeout_mode = TimeoutMode::kIdle;
  // After the pid line the command is silent, so the idle limit ends it about a second later, far
  // ahead of the 60 s total limit that make_schedule filled in.
  schedule.idle_timeout_seconds = 1;
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "timeout");
  EXPECT_EQ(run->stderr_text,
            "[idle-timeout] Process killed \xE2\x80\x94 no output within the configured idle interval.");
  // The size counts bytes: the text has 78 characters, and the dash takes three bytes in UTF-8,
  // which makes 80.
  EXPECT_EQ(kIdleTimeoutText.size(), 80u);
  // Well below the 30 s sleep, so a run that waited for the command to end by itself would fail
  // here.
  EXPECT_LT(run->duration_ms, 10000);
  expect_group_gone(group_of(*run));
}

TEST_P(ShellTest, IdleTimeOutSparesAChattyCommandPastItsLimit) {
  // Partial lines count as output; the whole run lasts well past the idle limit.
  auto schedule = make_schedule("for i in 1 2 3 4 5 6 7 8; do printf .; sleep 0.5; done");
  // Eight dots with half-second pauses take about 4 s, longer than both limits set here, while the
  // longest silence is about 0.5 s against 3 s allowed. A limit counted from the start, or reset
  // by whole lines alone, would kill the run.
  schedule.timeout_mode = TimeoutMode::kIdle;
  schedule.idle_timeout_seconds = 3;
  schedule.timeout_seconds = 1;  // ignored in the idle mode
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "success");
  EXPECT_EQ(run->stdout_text, "........");
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellTest, ::testing::Values("/bin/bash", "/usr/bin/zsh"),
                         [](const auto& param_info) {
                           // Gives "bash" and "zsh"; the full path cannot serve as a test name
                           // because GoogleTest refuses slashes in it.
                           return std::string(std::filesystem::path(param_info.param).filename());
                         });

TEST_F(SchedulerTest, NoTimeOutModeOutlastsTheTotalLimit) {
  // Sleeps half a second past the total limit of 1 s set below, which must be ignored in this
  // mode.
  auto schedule = make_schedule("sleep 1.5; echo done");
  schedule.timeout_mode = TimeoutMode::kNone;
  schedule.timeout_seconds = 1;
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "success");
}

TEST_F(SchedulerTest, HugeLimitsMeanNoLimit) {
  auto schedule = make_schedule("echo hi");
  // The largest 64-bit count of seconds overflows when it is turned into milliseconds or added to
  // the current time; a wrapped, negative deadline would show up as "timeout" here.
  schedule.timeout_seconds = std::numeric_limits<std::int64_t>::max();
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "success");
  // The same schedule runs again in idle mode, because that limit is a field of its own and can
  // overflow separately.
  schedule.timeout_mode = TimeoutMode::kIdle;
  schedule.idle_timeout_seconds = std::numeric_limits<std::int64_t>::max();
  run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "success");
}

TEST_F(SchedulerTest, ZeroTotalLimitTimesOutAtOnce) {
  auto schedule = make_schedule("echo $$; sleep 5");
  // Zero is a real limit that has already passed, not a way to say "no limit"; TimeoutMode::kNone
  // is for that.
  schedule.timeout_seconds = 0;
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "timeout");
  // Less than the 5 s sleep, so the command cannot simply have finished.
  EXPECT_LT(run->duration_ms, 4000);
}

// One row of the threshold table: the history to seed and the settings to use, with the expected
// threshold in whole seconds.
struct ThresholdCase {
  const char* name;
  // Oldest first: the test gives later entries later start times.
  std::vector<std::int64_t> successful_durations_ms;
  TimeoutMode mode;
  std::int64_t timeout_seconds;
  double multiplier;
  std::uint64_t expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class LongRunThreshold : public SchedulerTest, public ::testing::WithParamInterface<ThresholdCase> {};

// Seeds the successful runs of one case plus a failed one, then asks for the threshold directly;
// no command is run.
TEST_P(LongRunThreshold, LearnsFromSuccessfulRuns) {
  const auto& c = GetParam();
  auto schedule = make_schedule("true");
  // Taken after make_schedule, which locks the database itself, and held to the end because the
  // calculation works on this same connection.
  auto db = db::lock_database();
  int n = 0;
  for (auto duration : c.successful_durations_ms) {
    auto insert = db->prepare(
        "INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status) "
        "VALUES (?1, ?2, ?3, ?3, ?4, 'success')");
    // Start times rise with n, so the last duration in the table is the newest run. Start and
    // finish share ?3, so the expected values can come from duration_ms alone, not from the
    // difference of the two times.
    insert->bind_all(schedule.id + "-" + std::to_string(n), schedule.id, static_cast<std::int64_t>(1000 + n), duration);
    ASSERT_TRUE(insert->run());
    ++n;
  }
  // A failed run never counts.
  auto failed = db->prepare(
      "INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status) "
      "VALUES (?1, ?2, 5000, 5000, 999999999, 'failed')");
  // Starts at 5000, later than the seeded successes, so it is the newest row. It must be left out
  // before the newest ten are picked: otherwise last_ten_only would average nine successes, 98000
  // / 9 ms, and give 11 instead of 10.
  failed->bind_all(schedule.id + "-failed", schedule.id);
  ASSERT_TRUE(failed->run());
  EXPECT_EQ(compute_long_run_threshold(*db, schedule.id, c.mode, c.timeout_seconds, c.multiplier), c.expected);
}

// The expected value is the average duration times the multiplier, in seconds. For half_rounds_up,
// 1000 and 1500 ms average 1250, doubled 2500 ms, and 2.5 rounds to 3. In total mode a limit above
// zero caps it at nine tenths: 250 s doubled is 500, cut to 90 for a limit of 100, while a limit
// of 1 still gives 1. In last_ten_only the two oldest of twelve runs drop out: (9 * 1000 + 90000)
// / 10 = 9900 ms, so 10; all twelve would give 8.
INSTANTIATE_TEST_SUITE_P(
    Table, LongRunThreshold,
    ::testing::Values(ThresholdCase{"no_history", {}, TimeoutMode::kIdle, 300, 2.0, 300},
                      ThresholdCase{"average_times_multiplier", {10000}, TimeoutMode::kIdle, 0, 2.0, 20},
                      ThresholdCase{"half_rounds_up", {1000, 1500}, TimeoutMode::kNone, 0, 2.0, 3},
                      ThresholdCase{"capped_by_total_limit", {250000}, TimeoutMode::kTotal, 100, 2.0, 90},
                      ThresholdCase{"cap_of_one_second", {250000}, TimeoutMode::kTotal, 1, 2.0, 1},
                      ThresholdCase{"no_history_capped", {}, TimeoutMode::kTotal, 100, 2.0, 90},
                      ThresholdCase{"zero_limit_no_cap", {250000}, TimeoutMode::kTotal, 0, 2.0, 500},
                      ThresholdCase{"idle_never_capped", {250000}, TimeoutMode::kIdle, 100, 2.0, 500},
                      ThresholdCase{"zero_multiplier", {5000}, TimeoutMode::kIdle, 0, 0.0, 0},
                      ThresholdCase{"negative_multiplier", {5000}, TimeoutMode::kIdle, 0, -1.0, 0},
                      ThresholdCase{"last_ten_only",
                                    {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 90000},
                                    TimeoutMode::kIdle, 0, 1.0, 10}));

TEST_F(SchedulerTest, LongRunningIsAnnouncedOnceWhileTheRunLasts) {
  auto schedule = make_schedule("sleep 1");
  schedule.long_run_multiplier = 0.0;  // with history: a threshold of 0 s
  {
    // The inner scope gives the database lock back before the run below, which has to store its
    // own execution. The seeded success is what makes the multiplier of 0 count.
    auto db = db::lock_database();
    auto insert = db->prepare(
        "INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status) "
        "VALUES (?1, ?2, 1, 1, 1000, 'success')");
    insert->bind_all(schedule.id + "-old", schedule.id);
    ASSERT_TRUE(insert->run());
  }
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  auto announced = recorder_.named("schedule-long-running");
  // The run goes on for about a second past a threshold of 0, time enough for a repeated
  // announcement to show.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].payload, (nlohmann::ordered_json{{"scheduleId", schedule.id}, {"thresholdSeconds", 0}}));
  // Not after the end.
  EXPECT_EQ(recorder_.events().back().name, "schedule-executed");
}

TEST_F(SchedulerTest, QuickRunIsNotAnnouncedAsLongRunning) {
  // With no history the threshold is far above the moment "true" needs.
  auto run = execute_schedule(make_schedule("true"), recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(recorder_.named("schedule-long-running").empty());
}

// --- cancellation ----------------------------------------------------------------------------

std::future<Result<ScheduleExecution>> start_run(const ScheduledCommand& schedule, const EventSink& sink) {
  // Copies the schedule and the sink, so a caller may change its schedule while the run is going.
  // The async policy forces a thread of its own; a deferred run would not start before get(). The
  // future's destructor waits for the run, so a test that leaves early through ASSERT does not
  // destroy the recorder under it.
  return std::async(std::launch::async, [schedule, sink] { return execute_schedule(schedule, sink, "manual", 1); });
}

TEST_F(SchedulerTest, CancelWithoutARunReturnsFalse) {
  // Nothing has been started under this id, so there is no group to signal.
  EXPECT_FALSE(cancel_running_schedule("sched-nothing-running"));
}

TEST_P(ShellTest, CancelEndsTheWholeTree) {
  // Prints the pid first and "ready" once both background sleeps exist, so a cancel after "ready"
  // meets a tree of three processes. The final wait keeps the shell alive.
  auto schedule = make_schedule("echo $$; sleep 300 & sleep 300 & echo ready; wait");
  tessary::testing::LogCapture log;
  auto pending = start_run(schedule, recorder_.sink());
  // Without this wait the cancel could come before the run is registered and return false.
  ASSERT_TRUE(recorder_.wait_for_line("ready"));
  const pid_t group = static_cast<pid_t>(std::stol(recorder_.lines("stdout").front()));
  // The registry names the group by the pid the shell printed.
  EXPECT_EQ(running_process_group(schedule.id), group);
  EXPECT_TRUE(cancel_running_schedule(schedule.id));
  auto run = pending.get();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "cancelled");
  EXPECT_EQ(run->exit_code, std::nullopt);
  EXPECT_TRUE(log.contains("Cancelled schedule '" + schedule.id + "' (PID " + std::to_string(group) + ")"));
  expect_group_gone(group);
  // The registration must go with the run, or a later cancel would signal a group id that may have
  // been reused.
  EXPECT_FALSE(running_process_group(schedule.id));
}

TEST_F(SchedulerTest, CancelledCommandIgnoringTermIsKilledTwoSecondsLater) {
  // exec puts the helper in the shell's place under the same pid, so no shell is left that could
  // die of the SIGTERM and end the run early.
  auto schedule = make_schedule("echo $$; exec " + helper() + " ignore-term");
  auto pending = start_run(schedule, recorder_.sink());
  ASSERT_TRUE(recorder_.wait_for_line("ready"));
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(cancel_running_schedule(schedule.id));
  auto run = pending.get();
  // Taken right after get(), before the checks can add to it.
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "cancelled");
  EXPECT_EQ(run->exit_code, std::nullopt);
  // The kill is due after two seconds; 1.5 s leaves room for timer differences and still rules out
  // a helper that died of the SIGTERM.
  EXPECT_GE(took, 1500ms);
  expect_group_gone(group_of(*run));
}

TEST_F(SchedulerTest, ShellTrappingTermAndExitingZeroIsStillCancelled) {
  // A shell runs its trap once the foreground command has ended, so the loop sleeps in short steps
  // and the exit comes soon after the signal.
  auto schedule = make_schedule("trap 'exit 0' TERM; echo $$; echo ready; while :; do sleep 0.1; done");
  schedule.failure_pattern = "ready";  // would turn a success into a failure; not looked at
  auto pending = start_run(schedule, recorder_.sink());
  ASSERT_TRUE(recorder_.wait_for_line("ready"));
  EXPECT_TRUE(cancel_running_schedule(schedule.id));
  auto run = pending.get();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "cancelled");
  // The shell ended by itself, so its exit code is kept, unlike in the killed runs above. The
  // status follows the cancel mark, not the code.
  EXPECT_EQ(run->exit_code, 0);
  // The stored text drops the line feed that the last echo wrote.
  EXPECT_EQ(run->stdout_text, std::to_string(group_of(*run)) + "\nready");

  // The mark belonged to that run only.
  schedule.command = "true";
  schedule.failure_pattern.reset();
  // Runs under the same schedule id, so a mark left behind would turn this success into
  // "cancelled".
  auto again = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->status, "success");
}

TEST_F(SchedulerTest, DelayedKillSparesAGroupWhoseRunHasEnded) {
  // The shell dies of the SIGTERM and its run ends at once; a member of the group that ignores
  // SIGTERM (and does not hold the pipes) is left alone by the kill timer, since the run that
  // owned the group is gone and its id may no longer be ours to signal.
  const auto ready_file = (home() / "helper-ready").string();
  // The helper writes to a file instead of the pipes, so the run can end while it lives. The loop
  // waits until that file has content, which the helper writes once it ignores SIGTERM; cancelling
  // sooner could kill it and leave nothing to check.
  auto schedule = make_schedule("echo $$; " + helper() + " ignore-term >" + ready_file + " 2>/dev/null & until [ -s " +
                                ready_file + " ]; do sleep 0.05; done; echo ready; wait");
  auto pending = start_run(schedule, recorder_.sink());
  ASSERT_TRUE(recorder_.wait_for_line("ready"));
  const pid_t group = static_cast<pid_t>(std::stol(recorder_.lines("stdout").front()));
  EXPECT_TRUE(cancel_running_schedule(schedule.id));
  auto run = pending.get();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "cancelled");
  // Waits a second beyond the moment the delayed kill would have struck.
  std::this_thread::sleep_for(kCancelKillDelay + 1s);
  // The one process left is the helper. The test must kill it itself, since nothing else will.
  EXPECT_EQ(live_processes_in_group(group).size(), 1u);
  ::kill(-group, SIGKILL);
}

TEST_F(SchedulerTest, CancelMarkDoesNotOutliveARunThatTimedOut) {
  // The helper says "ready" once it ignores SIGTERM: the cancel cannot end it, the limit does.
  auto schedule = make_schedule("exec " + helper() + " ignore-term");
  // The limit of 1 s strikes before the kill that follows a cancel after two seconds, so the run
  // ends through the time-out path with a cancel mark still set.
  schedule.timeout_seconds = 1;
  auto pending = start_run(schedule, recorder_.sink());
  ASSERT_TRUE(recorder_.wait_for_line("ready"));
  EXPECT_TRUE(cancel_running_schedule(schedule.id));
  auto run = pending.get();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "timeout");
  schedule.command = "true";
  // The same id again: a mark kept from the timed-out run would make this one "cancelled".
  auto again = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->status, "success");
}

// The schedule's rows of running_schedule_pids, oldest run first: "<pid> <trigger>" each.
std::vector<std::string> pid_rows(const std::string& schedule_id) {
  auto db = db::lock_database();
  // The rowid settles the order of runs that began at the same started_at value, so the comparison
  // with a fixed list stays stable.
  auto statement = db->prepare(
      "SELECT pid, trigger_source FROM running_schedule_pids WHERE schedule_id = ?1 ORDER BY started_at, rowid");
  statement->bind(1, schedule_id);
  std::vector<std::string> rows;
  // Stops at the end of the rows and also on a failed step, which then shows up as a list that is
  // too short.
  for (auto row = statement->step(); row && *row; row = statement->step()) {
    rows.push_back(std::to_string(statement->column_int(0)) + " " + statement->column_text(1));
  }
  return rows;
}

// Each run keeps a row of its own while it runs, with its trigger: the run that ends first takes
// only its own row away, and the one still going stays findable for tessary-mcp and for a start
// after a crash.
TEST_F(SchedulerTest, OverlappingRunsOfOneScheduleKeepTheirOwnPidRowAndCancel) {
  auto schedule = make_schedule("");
  // One recorder for each run: the events are told apart by stream, not by run, so a shared
  // recorder would mix the two pid lines.
  EventRecorder first_events;
  EventRecorder second_events;
  schedule.command = "echo $$; echo first; sleep 300";
  // Started directly, because start_run fixes the trigger to "manual" and the rows must show two
  // different ones.
  auto first = std::async(std::launch::async, [schedule, sink = first_events.sink()] {
    return execute_schedule(schedule, sink, "scheduled", 1);
  });
  ASSERT_TRUE(first_events.wait_for_line("first"));
  const std::string first_row = first_events.lines("stdout").front() + " scheduled";
  EXPECT_EQ(pid_rows(schedule.id), std::vector<std::string>{first_row});

  // The first run works on its own copy of the schedule, so changing the command here affects the
  // second run alone.
  schedule.command = "echo $$; echo second; sleep 1";
  auto second = start_run(schedule, second_events.sink());
  ASSERT_TRUE(second_events.wait_for_line("second"));
  const std::string second_row = second_events.lines("stdout").front() + " manual";
  EXPECT_EQ(pid_rows(schedule.id), (std::vector<std::string>{first_row, second_row}));
  // The second command ends by itself after a second; get() returns once its row has been taken
  // away, so the next check needs no polling.
  ASSERT_TRUE(second.get());
  // The run still going is the one named now.
  EXPECT_EQ(pid_rows(schedule.id), std::vector<std::string>{first_row});

  EXPECT_TRUE(cancel_running_schedule(schedule.id));
  auto ended = first.get();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->status, "cancelled");
  EXPECT_TRUE(pid_rows(schedule.id).empty());
  EXPECT_TRUE(running_schedule_ids().empty() ||
              std::find(running_schedule_ids().begin(), running_schedule_ids().end(), schedule.id) ==
                  running_schedule_ids().end());
}

}  // namespace
}  // namespace tessary::scheduler::testing
