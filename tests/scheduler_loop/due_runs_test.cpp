// The loop and the due runs, driven through the router with a hand-moved clock and real shells.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sqlite3.h>

#include "common/clock.hpp"
#include "common/process_group.hpp"
#include "common/process_identity.hpp"
#include "db/connection.hpp"
#include "loop_fixture.hpp"
#include "scheduler/due_runs.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "support/log_capture.hpp"

namespace tessary::scheduler::testing {
namespace {

// The next whole minute after kStart (every-minute schedules fall due there).
constexpr std::int64_t kFirstDue = kStart + 50'000;

// Processes of the group that have not ended (one that has may wait for its reaper).
int group_members(pid_t group) {
  // The scan reads /proc, so it also finds children that the test did not spawn itself. Entries
  // without a readable stat file, among them processes that end during the scan, are skipped
  // rather than treated as errors.
  int members = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // The second field of a stat line is the command name in parentheses and may itself hold
    // spaces or ')'. Splitting only after the last ')' keeps such a name from shifting the fields:
    // for "41 (a) b) S 7 40" the rest is " S 7 40", which gives state S, parent 7 and group 40.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state, parent, process_group;
    fields >> state >> parent >> process_group;
    if (process_group == std::to_string(group) && state != "Z") ++members;
  }
  return members;
}

// The clock moves only by hand, so the real sleeps serve just to give a wrong start the time to
// show. The one before the due time catches an early start, the one after success a second start
// for the same due time.
TEST_F(LoopTest, DueScheduleStartsOnceAndMovesToItsFollowingRun) {
  auto schedule = create("echo ran");
  const std::string id = schedule["id"];
  ASSERT_EQ(schedule["nextRunAt"], kFirstDue);
  start_loop();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(executions(id).empty()) << "nothing is due before its time";

  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] { return schedule_row(id)["last_status"] == "success"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto runs = executions(id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["stdout"], "ran");
  EXPECT_EQ(runs[0]["trigger_source"], "scheduled");
  // The clock still stands at kFirstDue, so the following run is exactly one minute on. A value
  // left at kFirstDue would make the schedule due again at once.
  EXPECT_EQ(schedule_row(id)["next_run_at"], kFirstDue + kMinute);
}

// Two ways of having no run to wait for: a schedule switched off after its creation, and an
// expression whose year field, 1999, lies before the clock's time and so yields a null nextRunAt.
TEST_F(LoopTest, DisabledAndNullNextRunSchedulesNeverStart) {
  auto disabled = create("echo no");
  call("toggle_schedule", {{"id", disabled["id"]}});
  auto never = create("echo never", {{"cronExpression", "0 0 0 1 1 ? 1999"}});
  EXPECT_TRUE(never["nextRunAt"].is_null());
  start_loop();
  // Five minutes past the first due time, an every-minute schedule that was wrongly considered
  // would certainly be due.
  clock_.set(kFirstDue + 5 * kMinute);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(executions(disabled["id"]).empty());
  EXPECT_TRUE(executions(never["id"]).empty());
}

// Every edit wakes the loop; a storm of edits must not keep a due schedule from starting.
TEST_F(LoopTest, WakeStormDoesNotStarveDueRuns) {
  auto due = create("echo due");
  // This expression fires once a year, far beyond the times the test reaches, so the schedule is
  // there only to be edited. Other tests use the same expression for schedules that must not start
  // by their own time.
  auto dragged = create("true", {{"cronExpression", "0 0 1 1 *"}});
  start_loop();
  std::atomic<bool> storming{true};
  std::thread storm([&] {
    // Each pass writes a different flowX, so the edits keep changing the stored row until the flag
    // is cleared.
    for (int i = 0; storming; ++i) {
      router_->call("update_schedule", {{"id", dragged["id"]}, {"input", {{"flowX", static_cast<double>(i)}}}});
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  clock_.set(kFirstDue);
  // The outcome is kept in a variable and checked only after the join. An ASSERT here would return
  // from the test with the storm thread still joinable, and destroying a joinable std::thread ends
  // the whole program.
  const bool ran = eventually([&] { return executions(due["id"]).size() == 1; }, std::chrono::seconds(10));
  storming = false;
  storm.join();
  EXPECT_TRUE(ran);
  // Shows that the storm really reached the loop; without further reloads the test would pass
  // without having tested anything.
  EXPECT_GT(scheduler_reload_count(), 2u);
}

// A schedule enabled behind the loop's back (another program) is seen within 30 s.
TEST_F(LoopTest, ReloadsWithinThirtySecondsEvenWithNothingEnabled) {
  start_loop();
  // Waiting for the first reload before taking the count means that the start's own reload cannot
  // be mistaken for the one the clock brings about.
  ASSERT_TRUE(eventually([] { return scheduler_reload_count() > 0; }));
  const auto before = scheduler_reload_count();
  const auto reloaded = [&] { return scheduler_reload_count() > before; };
  clock_.advance(kMaxLoopSleepMs);
  // A loop that read the clock only after that advance sleeps until one more full sleep has passed.
  if (!eventually(reloaded, std::chrono::seconds(2))) clock_.advance(kMaxLoopSleepMs);
  EXPECT_TRUE(eventually(reloaded, std::chrono::seconds(5)));
}

// claim_due_run takes the run time the caller expects and the one to put in its place. Two
// threads, each with a connection of its own to the same database file, make the same claim; the
// compare and the change must act as one step, or both could win and the run would start twice.
TEST_F(LoopTest, ClaimingADueRunSucceedsForExactlyOneConnection) {
  auto schedule = create("true");
  const std::string id = schedule["id"];
  const std::int64_t due = schedule["nextRunAt"];
  std::filesystem::path file;
  {
    auto db = db::lock_database();
    auto statement = db->prepare("PRAGMA database_list");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(*statement->step());
    file = statement->column_text(2);
  }
  for (int round = 0; round < 20; ++round) {
    // Each round builds on the claim won in the round before: round 0 moves the row from due to
    // due + 1 minute, and round 1 expects exactly that value. A round without a winner would
    // therefore make the later rounds fail too.
    const std::int64_t expected = due + round * kMinute;
    std::atomic<int> wins{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 2; ++i) {
      racers.emplace_back([&] {
        auto db = db::open_connection(file, false);
        // An ASSERT inside the lambda leaves only this thread's function. The racer then counts as
        // no win, and the test itself goes on to the joins.
        ASSERT_TRUE(db) << db.error();
        if (claim_due_run(*db, id, expected, expected + kMinute)) ++wins;
      });
    }
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(wins.load(), 1) << "round " << round;
  }
}

// Pruning keeps exactly the rows the engine itself ranks newest (started_at, then insertion
// order), whatever kind of value started_at holds, and leaves other schedules alone.
TEST_F(LoopTest, PruningKeepsTheNewestExecutionsAsTheEngineOrdersThem) {
  const std::string id = create("true")["id"];
  const std::string other = create("true")["id"];
  struct Case {
    const char* name;
    int rows;
    const char* started_at;  // SQL for the i-th row's started_at
  };
  // With a limit of 200, "one over" gives i = 201 the smallest time, 99799, so the row inserted
  // last is the one to go. In "many ties" integer division gives rows 56 to 62 the same 1008; the
  // newest 200 of 260 are rows 61 to 260, so the cut falls inside that tie and insertion order
  // decides. In "mixed kinds" SQLite compares integers and reals by value and sorts text above
  // both, so the 'later' rows count as newer than the numbers.
  const Case cases[] = {
      {"at the limit", 200, "1000 + i"},
      {"one over, oldest last inserted", 201, "100000 - i"},
      {"many ties", 260, "1000 + i / 7"},
      {"mixed kinds", 240,
       "CASE i % 5 WHEN 0 THEN 'later ' || (i % 3) WHEN 1 THEN CAST(i AS REAL) / 3 WHEN 2 THEN x'00' || i "
       "ELSE i END"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    {
      auto db = db::lock_database();
      ASSERT_TRUE(db->exec("DELETE FROM schedule_executions"));
      // The other schedule gets just as many rows, so a pruning that forgot to filter by schedule
      // would show in its count.
      for (const auto& schedule : {id, other}) {
        // The recursive query counts i from 1 to the case's row count and inserts in that order,
        // so a higher i also means a higher rowid. The started_at text is pasted into the SQL
        // because it is an expression over i, which a bound parameter could not be.
        auto insert = db->prepare(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) INSERT INTO "
            "schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status) SELECT ?1 || '-' || "
            "i, ?1, " +
            std::string(c.started_at) + ", 0, 0, 'success' FROM n");
        ASSERT_TRUE(insert);
        insert->bind_all(schedule, c.rows);
        ASSERT_TRUE(insert->run());
      }
      // The expected ids are read before the pruning, with the ranking stated in plain SQL, so the
      // test does not rely on the order prune_executions uses internally.
      auto newest = db->prepare(
          "SELECT id FROM schedule_executions WHERE schedule_id = ?1 ORDER BY started_at DESC, rowid DESC LIMIT ?2");
      ASSERT_TRUE(newest);
      newest->bind_all(id, kKeptExecutionsPerSchedule);
      while (*newest->step()) expected.push_back(newest->column_text(0));
    }
    prune_executions(id);
    std::vector<std::string> kept;
    for (const auto& row : executions(id)) kept.push_back(row["id"]);
    // Only the set of kept rows matters here; sorting both lists takes the order in which
    // executions() returns them out of the comparison.
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected) << c.name;
    EXPECT_EQ(executions(other).size(), static_cast<std::size_t>(c.rows)) << c.name;
  }
}

TEST_F(LoopTest, AnotherProgramClaimingFirstKeepsTheLoopFromStartingTheRun) {
  auto schedule = create("echo twice?");
  const std::string id = schedule["id"];
  {
    // The other program already moved next_run_at on; the loop's view is the old value.
    auto db = db::lock_database();
    ASSERT_TRUE(claim_due_run(*db, id, kFirstDue, kFirstDue + kMinute));
    // The first claim has moved the row from kFirstDue to one minute later, so a second claim that
    // still expects kFirstDue no longer matches and must change nothing.
    ASSERT_FALSE(claim_due_run(*db, id, kFirstDue, kFirstDue + kMinute));
  }
  start_loop();
  // The clock stops at the time that was claimed, one minute short of the row's new next run. A
  // start seen now could only be the run the other program has already taken.
  clock_.set(kFirstDue);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(executions(id).empty());
}

// What becomes of the question: a yes, a no, or silence until kConfirmationWaitMs has passed on
// the test's clock.
enum class Answer { approve, deny, none };

class ConfirmationTest : public LoopTest, public ::testing::WithParamInterface<Answer> {};

// The wait must end in all three cases, but only approval may start the command. The other two use
// up the due time without leaving a trace of a run.
TEST_P(ConfirmationTest, DueRunWaitsForTheAnswer) {
  auto schedule = create("echo confirmed", {{"requireConfirm", true}});
  const std::string id = schedule["id"];
  start_loop();
  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] { return !events("schedule-confirm-required").empty(); }));
  const auto asked = events("schedule-confirm-required")[0].payload;
  EXPECT_EQ(asked, (nlohmann::json{{"scheduleId", id}, {"name", "job"}, {"command", "echo confirmed"}}));
  // Checked at once, without eventually(): the waiting entry has to exist by the time the event
  // goes out, or a listener that answers immediately would find nothing to confirm.
  EXPECT_TRUE(is_waiting_for_confirmation(id));

  switch (GetParam()) {
    case Answer::approve: call("confirm_schedule_execution", {{"scheduleId", id}, {"approved", true}}); break;
    case Answer::deny: call("confirm_schedule_execution", {{"scheduleId", id}, {"approved", false}}); break;
    case Answer::none: clock_.advance(kConfirmationWaitMs); break;
  }
  // Waiting for the entry to go separates the end of the question from its outcome, which is
  // checked afterwards for each answer.
  ASSERT_TRUE(eventually([&] { return !is_waiting_for_confirmation(id); }));
  if (GetParam() == Answer::approve) {
    ASSERT_TRUE(eventually([&] { return schedule_row(id)["last_status"] == "success"; }));
    EXPECT_EQ(executions(id).size(), 1u);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(executions(id).empty());
    auto row = schedule_row(id);
    EXPECT_TRUE(row["last_status"].is_null());
    EXPECT_TRUE(row["last_run_at"].is_null());
    // The due time was claimed although nothing ran, so the next run lies later and the same
    // question is not asked again for kFirstDue.
    EXPECT_GT(row["next_run_at"].get<std::int64_t>(), kFirstDue);
    // A late answer finds nothing.
    call("confirm_schedule_execution", {{"scheduleId", id}, {"approved", true}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(executions(id).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ConfirmationTest, ::testing::Values(Answer::approve, Answer::deny, Answer::none));

// Waiting entries are kept by schedule id, so a second due run of the same schedule takes over the
// first one's entry. The test calls handle_due_schedule directly from two threads, with no loop
// involved, to make the two waits overlap for certain.
TEST_F(LoopTest, ConfirmationEntryBelongsToItsRun) {
  ScheduledCommand schedule;
  schedule.id = "sched-confirm-owner";
  schedule.name = "pair";
  schedule.command = "true";
  schedule.require_confirm = true;
  auto sink = [](std::string_view, const nlohmann::ordered_json&) {};
  std::atomic<bool> stop_first{false};
  std::thread first([&] { handle_due_schedule(schedule, sink, [&] { return stop_first.load(); }); });
  ASSERT_TRUE(eventually([&] { return is_waiting_for_confirmation(schedule.id); }));
  std::atomic<bool> stop_second{false};
  std::thread second([&] { handle_due_schedule(schedule, sink, [&] { return stop_second.load(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // stop_first is not set anywhere, so this join returns only because the second wait displaced
  // the first. A first wait that removed the entry by id alone on its way out would make the next
  // check fail.
  first.join();  // replaced: the first wait ends unanswered and must leave the second's entry alone
  EXPECT_TRUE(is_waiting_for_confirmation(schedule.id));
  // The flag has to be set before the wake-up: the wait looks at its stop condition when woken,
  // and with the old value it would go back to sleep and leave the join hanging.
  stop_second = true;
  wake_waiting_due_runs();
  second.join();
}

// A failed condition counts as a failure for chaining although the main command does not run: the
// schedule gets a "skipped" row with the condition's output, and its onFailure schedule is
// started.
TEST_F(LoopTest, FailedConditionSkipsTheRunAndStartsTheFailureFollower) {
  // The follower's own next time is far away, so a run of it can only come from the chain.
  auto follower = create("echo follower", {{"cronExpression", "0 0 1 1 *"}});
  auto schedule = create("echo main", {{"conditionCommand", "echo nope; exit 1"},
                                       {"onFailureScheduleId", follower["id"]}});
  const std::string id = schedule["id"];
  start_loop();
  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] { return executions(follower["id"]).size() == 1; }));
  auto runs = executions(id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "skipped");
  EXPECT_EQ(runs[0]["condition_output"], "nope\n");
  EXPECT_EQ(schedule_row(id)["last_status"], "skipped");
  auto chained = executions(follower["id"])[0];
  EXPECT_EQ(chained["trigger_source"], "chain");
  // The parent id is empty here, even though the skipped run has an execution row of its own.
  EXPECT_EQ(chained["parent_execution_id"], "");
}

// retryCount counts the attempts after the first, so 2 gives three rows, numbered 1 to 3. The two
// pauses move the clock by 10 seconds in total, less than the minute to the next due time, so no
// row can come from a new due run.
TEST_F(LoopTest, RetriesUntilTheAttemptsAreUsedAndNotifiesOnce) {
  auto schedule = create("exit 1", {{"retryCount", 2}, {"retryIntervalSeconds", 5}, {"notifyOnFailure", true}});
  const std::string id = schedule["id"];
  start_loop();
  clock_.set(kFirstDue);
  for (std::size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(eventually([&] { return executions(id).size() == n; })) << "attempt " << n;
    if (n < 3) {
      // The clock stands still during this sleep, so a further row would mean that the retry did
      // not wait for its interval. The sleep also gives the run time to enter its pause before the
      // clock is moved.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(executions(id).size(), n) << "the pause is kept";
      clock_.advance(5'000);
    }
  }
  ASSERT_TRUE(eventually([&] { return schedule_row(id)["last_status"] == "failed"; }));
  auto runs = executions(id);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i]["attempt"], static_cast<int>(i + 1));
  auto notes = events("schedule-notification");
  // One notification for three failed attempts: the failure is reported for the run as a whole and
  // not for each try.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].payload["title"], "Schedule 'job' failed");
  // rfind with position 0 tests for a prefix. The rest of the text holds the measured duration,
  // which differs from run to run.
  EXPECT_EQ(notes[0].payload["body"].get<std::string>().rfind("Status: failed | Duration: ", 0), 0u);
}

TEST_F(LoopTest, CancelEndsTheDueRunWithoutFurtherAttempts) {
  // With an interval of 0 a retry would follow at once, without any move of the clock, so the 200
  // ms pause below is enough to expose one.
  auto schedule = create("echo started; sleep 30", {{"retryCount", 3}, {"retryIntervalSeconds", 0}});
  const std::string id = schedule["id"];
  start_loop();
  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] { return !events("schedule-started").empty(); }));
  EXPECT_EQ(call("get_running_schedule_ids"), nlohmann::json::array({id}));
  EXPECT_EQ(call("cancel_schedule_execution", {{"scheduleId", id}}), true);
  ASSERT_TRUE(eventually([&] { return schedule_row(id)["last_status"] == "cancelled"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(executions(id).size(), 1u);
  // After the run has ended there is nothing left to cancel, and the call says so with false
  // instead of an error.
  EXPECT_EQ(call("cancel_schedule_execution", {{"scheduleId", id}}), false);
}

// A due run has no caller to hand the error to, so the failed start is kept as an execution row
// and sent as a notification. ManualRunThatCannotStartWritesNothing shows the opposite rule for a
// run started by hand.
TEST_F(LoopTest, RunThatCannotStartIsRecordedAsFailedAndNotified) {
  auto schedule = create("true", {{"workingDirectory", "/nonexistent/folder"}, {"notifyOnFailure", true}});
  const std::string id = schedule["id"];
  start_loop();
  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] { return schedule_row(id)["last_status"] == "failed"; }));
  auto runs = executions(id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "failed");
  EXPECT_EQ(runs[0]["stderr"], "Failed to spawn: No such file or directory");
  EXPECT_EQ(events("schedule-notification").size(), 1u);
}

TEST_F(LoopTest, NextRunAfterARunComesFromTheCurrentRow) {
  auto schedule = create("sleep 0.3");
  const std::string id = schedule["id"];
  start_loop();
  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] { return !events("schedule-started").empty(); }));
  // The loop took up this run while the schedule was enabled. If it worked out the next run from
  // that earlier copy, it would write a time back into a disabled schedule.
  call("toggle_schedule", {{"id", id}});  // disabled while it runs
  ASSERT_TRUE(eventually([&] { return schedule_row(id)["last_status"] == "success"; }));
  EXPECT_TRUE(schedule_row(id)["next_run_at"].is_null());
}

// Writes the row that a run in progress would hold, so a test can stage what a crashed program
// left behind. An ASSERT in here leaves only this helper; the calling test continues and fails at
// its own checks.
void insert_running_row(const std::string& execution_id, const std::string& schedule_id, std::int64_t pid,
                        std::int64_t started_at, const std::string& trigger,
                        std::optional<std::int64_t> start_ticks = std::nullopt) {
  auto db = db::lock_database();
  auto statement = db->prepare(
      "INSERT INTO running_schedule_pids (execution_id, schedule_id, pid, started_at, trigger_source, pid_start_ticks) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  ASSERT_TRUE(statement);
  statement->bind_all(execution_id, schedule_id, pid, started_at, trigger, start_ticks);
  auto done = statement->run();
  ASSERT_TRUE(done) << done.error();
}

// Each leftover run is recorded on its own, under its own id and with its own trigger, also when
// two runs of one schedule overlapped.
TEST_F(LoopTest, StartTurnsLeftoverRunRowsIntoInterruptedFailures) {
  auto schedule = create("true", {{"cronExpression", "0 0 1 1 *"}});
  const std::string id = schedule["id"];
  insert_running_row("exec-left-by-loop", id, 999999, kStart - 2000, "scheduled");
  insert_running_row("exec-left-by-hand", id, 999998, kStart - 1000, "manual");
  start_loop();
  // Read straight after start_loop(), without eventually(): the leftover rows must have been
  // turned into results by the time the start returns.
  auto runs = executions(id);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["id"], "exec-left-by-loop");
  EXPECT_EQ(runs[0]["trigger_source"], "scheduled");
  EXPECT_EQ(runs[1]["id"], "exec-left-by-hand");
  EXPECT_EQ(runs[1]["trigger_source"], "manual");
  for (const auto& run : runs) {
    EXPECT_EQ(run["status"], "failed");
    EXPECT_EQ(run["stderr"], kInterruptedRunText);
  }
  // The running rows must go once their failures are recorded, or the schedule would be listed as
  // running and the next start would record the same runs again.
  EXPECT_EQ(call("get_running_schedule_ids"), nlohmann::json::array());
}

// Rows are kept per run; the running lists still name each schedule once, with its newest run.
TEST_F(LoopTest, OverlappingRunsOfAScheduleAreListedOnce) {
  // The loop is not started in this test, because a start would turn the two staged rows into
  // failures before the lists could be read.
  const std::string id = create("true", {{"name", "Backup"}, {"cronExpression", "0 0 1 1 *"}})["id"];
  insert_running_row("exec-older", id, 999999, kStart - 2000, "scheduled");
  insert_running_row("exec-newer", id, 999998, kStart - 1000, "manual");
  EXPECT_EQ(call("get_running_schedule_ids"), nlohmann::json::array({id}));
  const auto snapshots = call("get_running_schedule_snapshots");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0]["scheduleId"], id);
  EXPECT_EQ(snapshots[0]["startedAt"], kStart - 1000);
  EXPECT_EQ(snapshots[0]["name"], "Backup");
}

// A start ends the process groups that leftover rows name while each leader is still the process
// its run started (their children ignore SIGTERM); a process that began before the run, or whose
// start in clock ticks is not the one its row holds, is left alone. Two runs of one schedule
// overlap here: one started by hand, one by the loop.
struct LeftoverGroup {
  const char* label;
  std::int64_t row_started_after_spawn_ms;  // the rows' started_at, relative to the spawn
  std::int64_t start_ticks_shift;           // added to the leaders' start ticks in the rows
  // Whether the start is expected to kill the group or to leave both of its processes alone.
  bool ended;
};

class LeftoverGroupTest : public LoopTest, public ::testing::WithParamInterface<LeftoverGroup> {};

TEST_P(LeftoverGroupTest, StartEndsOnlyTheGroupsItsRunsStarted) {
  const std::string id = create("true", {{"cronExpression", "0 0 1 1 *"}})["id"];
  const std::string helper = TESSARY_TEST_HELPER_BIN;
  process::LaunchSpec spec;
  spec.program = "/bin/sh";
  // The shell puts one helper in the background and then becomes the second through exec. That
  // gives a group of exactly two processes which both ignore SIGTERM, with the leader keeping the
  // pid it was spawned with.
  spec.args = {"-c", "'" + helper + "' ignore-term & exec '" + helper + "' ignore-term"};
  spec.environment = process::current_environment();
  const std::int64_t spawned_at = now_ms();
  std::vector<process::ProcessGroup> groups;
  for (int i = 0; i < 2; ++i) {
    auto group = process::ProcessGroup::spawn(spec);
    ASSERT_TRUE(group) << group.error();
    groups.push_back(std::move(*group));
  }
  const std::vector<std::string> triggers = {"manual", "scheduled"};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const pid_t leader = groups[i].pid();
    // Both processes have to exist before the rows are written, or a later count of 0 or 2 would
    // prove nothing. The leader's start ticks can be read at any moment from now on, since exec
    // does not change them.
    ASSERT_TRUE(eventually([&] { return group_members(leader) == 2; }));
    const auto identity = process::read_process_identity(leader);
    ASSERT_TRUE(identity);
    // Adding i gives the rows distinct start times one millisecond apart, so the recorded runs can
    // be matched by index with the triggers.
    insert_running_row("exec-overlap-" + std::to_string(i), id, leader,
                       spawned_at + GetParam().row_started_after_spawn_ms + static_cast<std::int64_t>(i),
                       triggers[i], static_cast<std::int64_t>(identity->start_ticks) + GetParam().start_ticks_shift);
  }
  start_loop();
  const auto runs = executions(id);
  ASSERT_EQ(runs.size(), 2u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]["stderr"], kInterruptedRunText);
    EXPECT_EQ(runs[i]["trigger_source"], triggers[i]);
  }
  for (auto& group : groups) {
    if (GetParam().ended) {
      // SIGTERM has no effect on these processes, so the group empties only if the start goes on
      // to SIGKILL, which the exit status then confirms. The leaders are children of the test, so
      // they stay as zombies until their exit is collected; group_members does not count them
      // meanwhile.
      EXPECT_TRUE(eventually([&] { return group_members(group.pid()) == 0; }, std::chrono::seconds(5)));
      ASSERT_TRUE(eventually([&] { return group.check_exit().has_value(); }));
      EXPECT_EQ(group.exit_status()->signal, SIGKILL);
    } else {
      // Gives a mistaken kill the time to arrive before the processes are counted.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(group_members(group.pid()), 2);
      // A spared group would outlive the test, and SIGTERM would not end it.
      group.signal_group(SIGKILL);
    }
  }
}

// With -50 the row says the run began 50 ms before the leader was spawned, which fits a process
// started by that run. With 60'000 the leader is a minute older than the run, so it must be some
// other process under the same pid. The last case has a fitting time but ticks that are off by
// one, and that alone is enough to spare the group.
INSTANTIATE_TEST_SUITE_P(Leaders, LeftoverGroupTest,
                         ::testing::Values(LeftoverGroup{"StartedWithTheRun", -50, 0, true},
                                           LeftoverGroup{"StartedLongBeforeTheRun", 60'000, 0, false},
                                           LeftoverGroup{"StartedAtOtherTicks", -50, 1, false}),
                         [](const auto& leader) { return std::string(leader.param.label); });

// Due times that pass while another program holds the database's lock are not caught up: the
// schedule runs once afterwards, and each time it missed is logged with the reason.
TEST_F(LoopTest, DueTimesMissedUnderAnOutsideLockRunOnceAndAreEachLogged) {
  tessary::testing::LogCapture log;
  const std::string id = create("true", {{"name", "Nightly backup"}})["id"];
  std::string file;
  {
    auto db = db::lock_database();
    auto statement = db->prepare("SELECT file FROM pragma_database_list WHERE name = 'main'");
    ASSERT_TRUE(statement && statement->step().value_or(false));
    file = statement->column_text(0);
  }
  // The loop starts before the outside lock is taken, so the lock affects only the claim of the
  // due run and not the work done at start.
  start_loop();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  clock_.set(kFirstDue);
  // The result is asserted only after the lock has been released and the connection closed.
  // Leaving the test here would keep the database locked during the fixture's clean-up.
  const bool refused = eventually([&] { return log.contains("Could not claim due schedules: database is locked"); });
  clock_.set(kFirstDue + 3 * kMinute + 10'000);  // three more due times pass under the lock
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(refused);

  ASSERT_TRUE(eventually([&] { return schedule_row(id)["last_status"] == "success"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(executions(id).size(), 1u);
  // Four due times have passed by now, kFirstDue and the three minutes after it, yet there is one
  // run and three log entries. The clock stands 10 seconds past the last of them, so the next run
  // is the fourth minute after kFirstDue.
  EXPECT_EQ(schedule_row(id)["next_run_at"], kFirstDue + 4 * kMinute);
  for (const char* due : {"2030-01-01T00:02:00Z", "2030-01-01T00:03:00Z", "2030-01-01T00:04:00Z"}) {
    EXPECT_TRUE(log.contains("Schedule 'Nightly backup' (" + id + ") missed its run due at " + due +
                             ": database is locked"))
        << due;
  }
}

// What a start after a crash reads: every run already announced has its pid row, whether it
// started with a burst of due runs (held until the burst's rows are written) or by hand.
TEST_F(LoopTest, EveryAnnouncedRunAlreadyHasItsRunningRow) {
  std::vector<std::string> ids;
  // The sleep keeps each run going for a moment, so its row is not already gone again when the
  // listener looks for it.
  for (int i = 0; i < 4; ++i) ids.push_back(create("sleep 0.2")["id"]);
  const std::string by_hand = create("sleep 0.2", {{"cronExpression", "0 0 1 1 *"}})["id"];
  std::mutex mutex;
  std::map<std::string, bool> row_when_announced;
  // The listener queries the table from within the announcement itself. A check made later from
  // the test's thread could not tell whether the row was written before or after the event.
  start_scheduler([&](std::string_view name, const nlohmann::ordered_json& payload) {
    if (name != "schedule-started") return;
    const std::string id = payload["scheduleId"];
    bool present = false;
    {
      auto db = db::lock_database();
      auto statement = db->prepare("SELECT 1 FROM running_schedule_pids WHERE schedule_id = ?1");
      statement->bind_all(id);
      auto stepped = statement->step();
      present = stepped && *stepped;
    }
    // The database connection has been released at the end of the block above, so the listener
    // does not hold both locks at once.
    std::lock_guard lock(mutex);
    row_when_announced[id] = present;
  });
  call("run_schedule_now", {{"id", by_hand}});
  clock_.set(kFirstDue);
  // The run by hand joins the list only now because the wait below compares sizes: four due runs
  // and this one make five announcements.
  ids.push_back(by_hand);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return row_when_announced.size() == ids.size();
  }));
  for (const auto& id : ids) {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(row_when_announced[id]) << id;
  }
}

// Runs due at the same instant are announced by their burst: each run's "schedule-started" comes
// once and before every other event of the run (its output lines, its result), even when the
// listener is slow to take the announcements.
TEST_F(LoopTest, EveryRunOfABurstIsAnnouncedOnceBeforeItsOwnEvents) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(create("echo one; echo two >&2")["id"]);
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;  // event, schedule
  start_scheduler([&](std::string_view name, const nlohmann::ordered_json& payload) {
    // The delay comes before the mutex is taken, so events from other threads can be recorded
    // while an announcement is still being delivered. A run that did not wait for its announcement
    // would then have its output listed first.
    if (name == "schedule-started") std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard lock(mutex);
    // The check for the key comes first because indexing a const JSON object with a key it lacks
    // is undefined behaviour.
    if (payload.is_object() && payload.contains("scheduleId")) seen.emplace_back(name, payload["scheduleId"]);
  });
  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return std::count_if(seen.begin(), seen.end(), [](const auto& e) { return e.first == "schedule-executed"; }) ==
           static_cast<std::ptrdiff_t>(ids.size());
  }));
  // Held to the end of the test, since the scheduler is still running and its listener may append
  // to the list.
  std::lock_guard lock(mutex);
  for (const auto& id : ids) {
    std::vector<std::string> names;
    for (const auto& [event, schedule] : seen) {
      if (schedule == id) names.push_back(event);
    }
    // At least two entries are needed for front() and back() to be different events, and both
    // calls are undefined on an empty vector.
    ASSERT_GE(names.size(), 2u) << id;
    EXPECT_EQ(names.front(), "schedule-started") << id;
    EXPECT_EQ(std::count(names.begin(), names.end(), "schedule-started"), 1) << id;
    EXPECT_GE(std::count(names.begin(), names.end(), "schedule-output"), 1) << id;
    EXPECT_EQ(names.back(), "schedule-executed") << id;
  }
}

// A burst announces a start once its process exists and its row is written; a program that then
// cannot be executed still ends the announced run: its failure is recorded and announced, and
// its running row is gone.
TEST_F(LoopTest, AnnouncedStartWhoseProgramCannotBeExecutedEndsWithItsResult) {
  ::setenv("SHELL", "/no/such/shell", 1);  // the next test's set-up puts /bin/sh back
  const std::string id = create("true")["id"];
  start_loop();
  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] { return schedule_row(id)["last_status"] == "failed"; }));
  // The row's status and the event are waited for separately, so the test does not depend on which
  // of them becomes visible first.
  ASSERT_TRUE(eventually([&] { return events("schedule-executed").size() == 1; }));
  const auto runs = executions(id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["stderr"], "Failed to spawn: No such file or directory");
  const auto started = events("schedule-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].payload["scheduleId"], id);
  const auto executed = events("schedule-executed");
  EXPECT_EQ(executed[0].payload["executionId"], runs[0]["id"]);
  EXPECT_EQ(executed[0].payload["status"], "failed");
  EXPECT_EQ(call("get_running_schedule_ids"), nlohmann::json::array());
}

TEST_F(LoopTest, StoppingCancelsRunsInProgressAndRecordsThem) {
  auto schedule = create("sleep 30");
  const std::string id = schedule["id"];
  start_loop();
  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] { return !events("schedule-started").empty(); }));
  stop_scheduler();
  // No wait is needed here: stop_scheduler() may return only after the cancelled run has been
  // recorded, since nothing would be left to write the row afterwards.
  auto runs = executions(id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "cancelled");
}

TEST_F(LoopTest, StoppingCancelsAManualRunAndRecordsIt) {
  auto pid_file = home_->root() / "manual.pid";
  // $$ is the shell's own pid. The shell leads its process group, so the same number serves below
  // as the group's id.
  auto schedule = create("echo $$ > '" + pid_file.string() + "'; sleep 30", {{"cronExpression", "0 0 1 1 *"}});
  const std::string id = schedule["id"];
  start_loop();
  // The call is made on a thread of its own, so this one is free to stop the scheduler in the
  // middle of the run.
  std::thread manual([&] { (void)call("run_schedule_now", {{"id", id}}); });
  ASSERT_TRUE(eventually([&] { return !events("schedule-started").empty(); }));
  std::string pid_text;
  // The shell creates the file before echo writes to it, so an existing but still empty file means
  // that the wait must go on.
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(pid_file);
    return static_cast<bool>(std::getline(in, pid_text)) && !pid_text.empty();
  }));
  stop_scheduler();
  manual.join();
  auto runs = executions(id);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "cancelled");
  EXPECT_EQ(runs[0]["trigger_source"], "manual");
  // No process of the run's group is left running (one that has ended may wait for its reaper).
  const std::string group = pid_text;
  // Reads /proc in the same way as group_members but stops at the first match, because here only
  // whether any process is left matters.
  auto group_running = [&] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
      std::istringstream fields(line.substr(line.rfind(')') + 1));
      std::string state, parent, process_group;
      fields >> state >> parent >> process_group;
      if (process_group == group && state != "Z") return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually([&] { return !group_running(); }, std::chrono::seconds(3)));
}

// The caller gets the error as the answer to the call, so the schedule must look as if it had not
// been touched: no execution row, no last run or status, and the same next run as before.
TEST_F(LoopTest, ManualRunThatCannotStartWritesNothing) {
  auto schedule = create("true", {{"workingDirectory", "/nonexistent/folder"}});
  const std::string id = schedule["id"];
  EXPECT_EQ(call_error("run_schedule_now", {{"id", id}}), "Failed to spawn: No such file or directory");
  EXPECT_TRUE(executions(id).empty());
  const auto row = schedule_row(id);
  EXPECT_TRUE(row["last_run_at"].is_null());
  EXPECT_TRUE(row["last_status"].is_null());
  EXPECT_EQ(row["next_run_at"], schedule["nextRunAt"]);
}

// A stored expression the parser refuses (written by an older version or by hand) runs its due
// time once and then never becomes due again; nothing crashes.
TEST_F(LoopTest, StoredDueScheduleWithARefusedExpressionStopsBeingDue) {
  auto schedule = create("true");
  const std::string id = schedule["id"];
  {
    // The expression is written straight into the table, past the router. next_run_at keeps the
    // value worked out from the valid expression, which is why the schedule still falls due once.
    auto db = db::lock_database();
    auto statement = db->prepare("UPDATE scheduled_commands SET cron_expression = ?1 WHERE id = ?2");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind_all("0 0 */2147483647 * *", id).run());
  }
  start_loop();
  clock_.set(kFirstDue);
  ASSERT_TRUE(eventually([&] { return executions(id).size() == 1u; }));
  ASSERT_TRUE(eventually([&] { return schedule_row(id)["last_status"] == "success"; }));
  EXPECT_TRUE(schedule_row(id)["next_run_at"].is_null());
  // Ten minutes would bring ten more runs if the schedule still had its original every-minute
  // times.
  clock_.advance(10 * kMinute);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(executions(id).size(), 1u);
}

// Within a flow group, a schedule that another one names as its onSuccess follower leaves its
// start to the chain. The target here has the default every-minute times, so without that rule it
// would run at kFirstDue.
TEST_F(LoopTest, FlowChainTargetIsNotStartedByItsOwnTime) {
  auto group = call("create_flow_group", {{"name", "flow"}});
  auto target = create("echo target", {{"flowGroupId", group["id"]}});
  auto head = create("true", {{"flowGroupId", group["id"]}, {"cronExpression", "0 0 1 1 *"}});
  call("update_schedule", {{"id", head["id"]}, {"input", {{"onSuccessScheduleId", target["id"]}}}});
  call("toggle_schedule", {{"id", head["id"]}});  // a disabled head still makes it a chain target
  start_loop();
  clock_.set(kFirstDue);
  // The moved next run is the sign that the loop has dealt with the due time. Without this wait,
  // an empty execution list could simply mean that the loop had not looked yet.
  ASSERT_TRUE(eventually([&] { return schedule_row(target["id"])["next_run_at"] == kFirstDue + kMinute; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(executions(target["id"]).empty());
}

}  // namespace
}  // namespace tessary::scheduler::testing
