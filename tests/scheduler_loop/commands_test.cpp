// The schedule commands through the router: input checks, chain links, history, flow groups,
// manual runs with their chains, pruning and the icon state.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "commands/schedule_chat.hpp"
#include "db/connection.hpp"
#include "loop_fixture.hpp"
#include "scheduler/tray_icon_state.hpp"
#include "support/scoped_env.hpp"

namespace tessary::scheduler::testing {
namespace {

// One faulty input: the fields laid over a valid one, and the exact error expected. The label
// becomes the test's name.
struct BadInput {
  const char* label;
  nlohmann::json input;
  const char* error;
};

class BadInputTest : public LoopTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, CreateAndUpdateRefuseItAndStoreNothing) {
  nlohmann::json input = {{"name", "n"}, {"command", "true"}, {"cronExpression", "* * * * *"}};
  // Overwrites or adds the case's keys, so the fault under test is the only one in an otherwise
  // valid input.
  input.update(GetParam().input);
  EXPECT_EQ(call_error("create_schedule", {{"input", input}}), GetParam().error);
  // A refused create must leave no row, so the check has to come before the valid schedule below
  // is stored.
  EXPECT_EQ(call("get_schedules"), nlohmann::json::array());
  if (GetParam().input.contains("cronExpression")) return;  // update checks only a changed expression
  auto stored = create("true");
  EXPECT_EQ(call_error("update_schedule", {{"id", stored["id"]}, {"input", GetParam().input}}), GetParam().error);
  // The stored time still equals the one create answered, so the refused update did not write the
  // row.
  EXPECT_EQ(schedule_row(stored["id"])["updated_at"], stored["updatedAt"]);
}

// The mode is matched with its case, so "Idle" is refused although "idle" is valid. envVars is a
// text that holds JSON, not a JSON value: "[1]" parses but is no object, and {"A":1} is an object
// whose value is not a text.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(
        BadInput{"mode", {{"timeoutMode", "Idle"}}, "Invalid timeout mode: 'Idle' (expected total, idle or none)"},
        BadInput{"zone", {{"timezone", "Mars/Olympus"}}, "Unknown time zone: 'Mars/Olympus'"},
        BadInput{"env_array", {{"envVars", "[1]"}}, "envVars must be a JSON object whose values are texts"},
        BadInput{"env_number", {{"envVars", "{\"A\":1}"}}, "envVars must be a JSON object whose values are texts"},
        BadInput{"timeout", {{"timeoutSeconds", -1}}, "timeoutSeconds must not be negative"},
        BadInput{"retries", {{"retryCount", -2}}, "retryCount must not be negative"},
        BadInput{"interval", {{"retryIntervalSeconds", -5}}, "retryIntervalSeconds must not be negative"},
        BadInput{"idle", {{"idleTimeoutSeconds", -1}}, "idleTimeoutSeconds must not be negative"},
        BadInput{"multiplier", {{"longRunMultiplier", -1.0}}, "longRunMultiplier must be a positive number"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST_F(LoopTest, InvalidCronNamesTheParserFault) {
  auto error = call_error("create_schedule", {{"input", {{"name", "n"}, {"command", "c"}, {"cronExpression", "x"}}}});
  // rfind with position 0 tests for a prefix: the lead is fixed here, while the rest is the
  // parser's own wording.
  EXPECT_EQ(error.rfind("Invalid cron expression: ", 0), 0u) << error;
}

TEST_F(LoopTest, CreateFillsDefaultsAndKeepsTheExpressionAsTyped) {
  auto s = call("create_schedule",
                {{"input", {{"name", "daily"}, {"command", "true"}, {"cronExpression", "0 8 * * *"}, {"timezone", "UTC"}}}});
  EXPECT_EQ(s["workingDirectory"], "~");
  EXPECT_EQ(s["cronExpression"], "0 8 * * *");
  EXPECT_EQ(s["timeoutSeconds"], 300);
  EXPECT_EQ(s["timeoutMode"], "total");
  EXPECT_EQ(s["isEnabled"], true);
  EXPECT_EQ(s["nextRunAt"], 1893484800000);  // 2030-01-01T08:00:00Z
  // The answer uses camelCase keys and booleans; the row has the column names and stores the flag
  // as 1.
  auto row = schedule_row(s["id"]);
  EXPECT_EQ(row["is_enabled"], 1);
  EXPECT_EQ(row["notify_on_failure"], 1);
  EXPECT_EQ(row["idle_timeout_seconds"], 180);
}

// The host's zone as TZ gives it decides the default zone of a new schedule, and so its first run:
// at 2030-01-01T00:00:10Z a daily 08:00 falls at 00:00Z the next day in Taipei, at 07:00Z the same
// day in Berlin. A TZ that names no zone leaves the zone of /etc/localtime.
TEST_F(LoopTest, TheHostZoneFromTzIsTheDefaultZoneOfANewSchedule) {
  // A TZ value, the zone name it should give, and the first run of a daily 08:00 in epoch
  // milliseconds.
  struct Case {
    const char* tz;
    const char* zone;
    std::int64_t next_run_at;
  };
  // Three spellings are accepted: the plain name, the name after a colon, and a path below the
  // zoneinfo folder. The last two are cut down to the plain name, which is what the schedule
  // stores.
  for (const auto& [tz, zone, next_run_at] :
       std::vector<Case>{{"Asia/Taipei", "Asia/Taipei", 1893542400000},
                         {":Europe/Berlin", "Europe/Berlin", 1893481200000},
                         {"/usr/share/zoneinfo/Asia/Taipei", "Asia/Taipei", 1893542400000}}) {
    // Set anew on each pass and put back at its end, so this also shows that TZ is read on every
    // call and not remembered from the first.
    tessary::testing::ScopedEnv set("TZ", tz);
    EXPECT_EQ(call("get_system_timezone"), zone) << tz;
    auto s = call("create_schedule", {{"input", {{"name", "daily"}, {"command", "true"}, {"cronExpression", "0 8 * * *"}}}});
    EXPECT_EQ(s["timezone"], zone) << tz;
    EXPECT_EQ(s["nextRunAt"], next_run_at) << tz;
  }
  std::string host_zone;
  {
    // A null value removes TZ for this scope. The host's own zone is asked for, not written down,
    // since it differs between machines.
    tessary::testing::ScopedEnv unset("TZ", nullptr);
    host_zone = call("get_system_timezone");
  }
  // Among these are an unknown name, a POSIX offset rule and a path outside the zoneinfo folder;
  // they fall back to the host's zone instead of giving an error.
  for (const char* unusable : {"Mars/Olympus", "CST-8", "/etc/hostname", ""}) {
    tessary::testing::ScopedEnv set("TZ", unusable);
    EXPECT_EQ(call("get_system_timezone"), host_zone) << unusable;
  }
}

TEST_F(LoopTest, CircularChainsAreRefusedThroughEitherLink) {
  auto a = create("true");
  auto b = create("true");
  auto c = create("true");
  auto d = create("true");
  // b -> (failure) c -> (success) d -> (failure) a: a loop only through failure links.
  call("update_schedule", {{"id", b["id"]}, {"input", {{"onFailureScheduleId", c["id"]}}}});
  call("update_schedule", {{"id", c["id"]}, {"input", {{"onSuccessScheduleId", d["id"]}}}});
  call("update_schedule", {{"id", d["id"]}, {"input", {{"onFailureScheduleId", a["id"]}}}});
  // Joining a to b closes the ring a, b, c, d, a. It mixes both kinds of link, so a search that
  // followed success links alone would stop at b and miss it.
  EXPECT_EQ(call_error("update_schedule", {{"id", a["id"]}, {"input", {{"onSuccessScheduleId", b["id"]}}}}),
            "Circular chain detected: on_success target would create a loop");
  // A schedule that names itself is the shortest loop and is refused in the same way.
  EXPECT_EQ(call_error("update_schedule", {{"id", a["id"]}, {"input", {{"onFailureScheduleId", a["id"]}}}}),
            "Circular chain detected: on_failure target would create a loop");
  // The refused update left the column as it was.
  EXPECT_TRUE(schedule_row(a["id"])["on_success_schedule_id"].is_null());
}

TEST_F(LoopTest, DeletingAScheduleClearsLinksToIt) {
  auto target = create("true");
  auto head = create("true");
  // Both links point at the schedule about to go, so the delete has to clear two columns of the
  // same row.
  call("update_schedule", {{"id", head["id"]}, {"input", {{"onSuccessScheduleId", target["id"]},
                                                          {"onFailureScheduleId", target["id"]}}}});
  call("delete_schedule", {{"id", target["id"]}});
  auto row = schedule_row(head["id"]);
  EXPECT_TRUE(row["on_success_schedule_id"].is_null());
  EXPECT_TRUE(row["on_failure_schedule_id"].is_null());
}

TEST_F(LoopTest, UpdateClearsAndKeepsByKeyRule) {
  auto s = create("true", {{"conditionCommand", "true"}, {"envVars", "{\"A\":\"1\"}"}});
  // Three kinds of value in one update: an empty condition becomes null, an empty envVars stays an
  // empty text, and a null timezone leaves the schedule at UTC.
  auto updated = call("update_schedule", {{"id", s["id"]}, {"input", {{"conditionCommand", ""}, {"envVars", ""},
                                                                       {"timezone", nullptr}}}});
  EXPECT_TRUE(updated["conditionCommand"].is_null());
  EXPECT_EQ(updated["envVars"], "");
  EXPECT_EQ(updated["timezone"], "UTC");
  // The input has no fields to change, yet the unknown id is still reported and not answered as a
  // successful update of nothing.
  EXPECT_EQ(call_error("update_schedule", {{"id", "sched-unknown"}, {"input", nlohmann::json::object()}}),
            "Query returned no rows");
}

TEST_F(LoopTest, ToggleTwiceClearsThenRecomputesTheNextRun) {
  auto s = create("true");
  auto off = call("toggle_schedule", {{"id", s["id"]}});
  EXPECT_EQ(off["isEnabled"], false);
  // A disabled schedule has no next run, so its old time cannot make it look due.
  EXPECT_TRUE(off["nextRunAt"].is_null());
  auto on = call("toggle_schedule", {{"id", s["id"]}});
  EXPECT_EQ(on["isEnabled"], true);
  // The test clock stands at 00:00:10, and 50 s later is 00:01:00, the next full minute. The time
  // is computed again and not restored from before.
  EXPECT_EQ(on["nextRunAt"], kStart + 50'000);
}

TEST_F(LoopTest, CronPreviewIsCappedAndHonoursTheZone) {
  auto runs = call("compute_next_cron_runs", {{"cronExpression", "*/15 * * * *"}, {"timezone", "Asia/Taipei"},
                                              {"count", 3}});
  ASSERT_EQ(runs.size(), 3u);
  // Neighbouring quarter hours lie 15 * 60 * 1000 = 900000 ms apart.
  EXPECT_EQ(runs[1].get<std::int64_t>() - runs[0].get<std::int64_t>(), 900'000);
  // Without a count five runs are given; zero gives an empty list, and a huge count is cut to
  // 1000, which bounds the work of one request.
  EXPECT_EQ(call("compute_next_cron_runs", {{"cronExpression", "* * * * *"}}).size(), 5u);
  EXPECT_EQ(call("compute_next_cron_runs", {{"cronExpression", "* * * * *"}, {"count", 0}}).size(), 0u);
  EXPECT_EQ(call("compute_next_cron_runs", {{"cronExpression", "* * * * *"}, {"count", 5'000'000}}).size(), 1000u);
}

TEST_F(LoopTest, CronPreviewAndCreateRefuseAStepPastTheEndOfTheField) {
  // Days of the month begin at 1, and 1 + 2147483647 no longer fits a signed 32-bit integer. The
  // second expression reaches exactly 2147483647 with its first step and would pass it with the
  // next, so a step must be refused before it is added.
  for (const char* expression : {"0 0 */2147483647 * *", "0 0 1/2147483646 * *"}) {
    const std::string refused = call_error("compute_next_cron_runs", {{"cronExpression", expression}});
    // The shared digits cover both steps, which differ in their last digit.
    EXPECT_TRUE(refused.starts_with("Invalid cron expression: step 214748364")) << refused;
    // Creating must give the very text of the preview, so a user sees one message for one fault.
    EXPECT_EQ(call_error("create_schedule", {{"input", {{"name", "n"}, {"command", "c"}, {"cronExpression", expression}}}}),
              refused);
  }
  EXPECT_EQ(call("get_schedules"), nlohmann::json::array());
}

TEST_F(LoopTest, DetectsTheAgentInRegistryOrder) {
  // The folder and the letter case of the program do not matter.
  EXPECT_EQ(call("detect_agent_from_command", {{"command", "/opt/bin/Claude --resume"}}), "claude-code");
  EXPECT_EQ(call("detect_agent_from_command", {{"command", "npx codex exec"}}), "codex-cli");
  // Both agents occur and gemini comes first in the command, yet claude-code is the answer: the
  // order of the registry decides, not the position in the text.
  EXPECT_EQ(call("detect_agent_from_command", {{"command", "gemini -p x && claude"}}), "claude-code");
  EXPECT_TRUE(call("detect_agent_from_command", {{"command", "echo hi"}}).is_null());
}

// ---- manual runs and chains ---------------------------------------------------------------------

struct Branch {
  const char* command;
  const char* expected_follower;  // "success" or "failure"
};

class ChainBranchTest : public LoopTest, public ::testing::WithParamInterface<Branch> {};

// The head has a different follower for each outcome, so the test can check both that the right
// one ran and that the other did not.
TEST_P(ChainBranchTest, ManualRunStartsTheMatchingFollowerAndAnswersAfterIt) {
  // Both followers are due once a year, on January 1st at midnight, so an execution found below
  // comes from the chain and not from their own times.
  auto on_success = create("echo success-follower", {{"cronExpression", "0 0 1 1 *"}});
  auto on_failure = create("echo failure-follower", {{"cronExpression", "0 0 1 1 *"}});
  call("toggle_schedule", {{"id", on_failure["id"]}});  // a disabled follower still runs
  auto head = create(GetParam().command, {{"onSuccessScheduleId", on_success["id"]},
                                          {"onFailureScheduleId", on_failure["id"]}});
  // The answer arrives after the follower has ended, which is why its executions can be read below
  // without waiting.
  auto execution = call("run_schedule_now", {{"id", head["id"]}});
  EXPECT_EQ(execution["triggerSource"], "manual");
  const bool success = std::string(GetParam().expected_follower) == "success";
  const auto& ran = success ? on_success : on_failure;
  const auto& idle = success ? on_failure : on_success;
  auto chained = executions(ran["id"]);
  ASSERT_EQ(chained.size(), 1u) << "the answer comes after the chain";
  // The follower points back to the execution that started it; a direct follower has depth 1.
  EXPECT_EQ(chained[0]["parent_execution_id"], execution["id"]);
  EXPECT_EQ(chained[0]["chain_depth"], 1);
  EXPECT_TRUE(executions(idle["id"]).empty());
  EXPECT_EQ(schedule_row(ran["id"])["last_status"], "success");
  // A manual run leaves the planned time of the head as it was.
  EXPECT_EQ(schedule_row(head["id"])["next_run_at"], head["nextRunAt"]);
}

// Any non-zero exit code takes the failure branch. The third case prints output before it exits
// with 0 and must still count as a success.
INSTANTIATE_TEST_SUITE_P(Branches, ChainBranchTest,
                         ::testing::Values(Branch{"true", "success"}, Branch{"exit 3", "failure"},
                                           Branch{"printf 'x\\n'; exit 0", "success"}));

TEST_F(LoopTest, ChainStopsAfterTenLinks) {
  std::vector<nlohmann::json> chain;
  // Twelve schedules, numbered 0 to 11, give eleven links, one more than a chain may follow.
  for (int i = 0; i < 12; ++i) chain.push_back(create("true", {{"name", "link " + std::to_string(i)}}));
  for (int i = 0; i + 1 < 12; ++i) {
    call("update_schedule", {{"id", chain[i]["id"]}, {"input", {{"onSuccessScheduleId", chain[i + 1]["id"]}}}});
  }
  call("run_schedule_now", {{"id", chain[0]["id"]}});
  // Link 1 runs at depth 1 and link 10 at depth 10. The parent check reads the execution of the
  // link before, so the test proves one unbroken line and not just ten separate runs.
  for (int i = 1; i <= 10; ++i) {
    auto runs = executions(chain[i]["id"]);
    ASSERT_EQ(runs.size(), 1u) << "link " << i;
    EXPECT_EQ(runs[0]["chain_depth"], i);
    EXPECT_EQ(runs[0]["parent_execution_id"], executions(chain[i - 1]["id"])[0]["id"]);
  }
  // Reaching this schedule would take an eleventh link, so it must have no execution at all.
  EXPECT_TRUE(executions(chain[11]["id"]).empty());
}

// More long manual runs than the router has workers: each run waits on a thread of its own, so
// every one of them starts and another asynchronous command still answers while they last; each
// answers its own execution once cancelled.
TEST_F(LoopTest, LongManualRunsLeaveTheCommandWorkersFree) {
  start_loop();
  auto s = create("sleep 600");
  struct Answers {
    std::mutex mutex;
    std::vector<nlohmann::json> runs;
    std::atomic<bool> other_answered{false};
  };
  // Shared with the reply callbacks, which may still be called after a failed ASSERT has left the
  // test; locals captured by reference would be gone by then.
  auto answers = std::make_shared<Answers>();
  // One more than the workers: if a run kept a worker for its whole length, the last one could not
  // start and the count below would stay one short.
  const std::size_t runs = runtime_->worker_count() + 1;
  for (std::size_t i = 0; i < runs; ++i) {
    router_->dispatch("run_schedule_now", {{"id", s["id"]}}, {}, [answers](bool ok, app::ReplyValue value) {
      std::lock_guard lock(answers->mutex);
      // The reply is written out and parsed again to get plain JSON; a failure is kept as an
      // "error" entry, so it still counts as an answer and shows up in the checks.
      answers->runs.push_back(ok ? nlohmann::json::parse(value.dump()) : nlohmann::json{{"error", value.dump()}});
    });
  }
  EXPECT_TRUE(eventually([&] { return events("schedule-started").size() == runs; }))
      << events("schedule-started").size() << " of " << runs << " runs started";
  // Whether this command succeeds does not matter, so its result is ignored; the test asks merely
  // that it answers while the runs go on.
  router_->dispatch("get_git_status", {{"path", home_->home().string()}}, {},
                    [answers](bool, app::ReplyValue) { answers->other_answered = true; });
  EXPECT_TRUE(eventually([&] { return answers->other_answered.load(); })) << "another command waits for the runs";
  {
    // Held for this block alone: the callbacks need the same mutex to add their answers after the
    // cancel.
    std::lock_guard lock(answers->mutex);
    EXPECT_TRUE(answers->runs.empty()) << "a run answered before it ended";
  }

  // One call ends all runs of the schedule, since it names the schedule and not a single
  // execution.
  call("cancel_schedule_execution", {{"scheduleId", s["id"]}});
  // The predicate takes the lock on each poll and gives it back in between, so the callbacks can
  // get in.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(answers->mutex);
    return answers->runs.size() == runs;
  }));
  std::lock_guard lock(answers->mutex);
  // A set drops duplicates, so its size falls below the number of runs if two requests answered
  // the same execution.
  std::set<std::string> ids;
  for (const auto& answer : answers->runs) {
    EXPECT_EQ(answer.value("status", ""), "cancelled") << answer.dump();
    EXPECT_EQ(answer.value("triggerSource", ""), "manual");
    ids.insert(answer.value("id", ""));
  }
  EXPECT_EQ(ids.size(), runs) << "each request answers its own run";
}

TEST_F(LoopTest, EveryInsertedExecutionPrunesToTwoHundred) {
  auto s = create("true");
  const std::string id = s["id"];
  {
    // The scope ends the lock before the command below, which works on the same database.
    auto db = db::lock_database();
    auto statement = db->prepare(
        "INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status, attempt) "
        "VALUES (?1, ?2, ?3, ?3, 0, 'success', 1)");
    for (int i = 0; i < 205; ++i) {
      // SQLite refuses new values on a statement that has been stepped and not reset.
      statement->reset();
      statement->bind_all("exec-old-" + std::to_string(i), id, static_cast<std::int64_t>(i));
      ASSERT_TRUE(statement->run());
    }
  }
  call("run_schedule_now", {{"id", id}});
  auto runs = executions(id);
  ASSERT_EQ(runs.size(), 200u);
  // With the new run there are 205 + 1 = 206 rows, so the six oldest, 0 to 5, are removed and
  // number 6 becomes the first.
  EXPECT_EQ(runs.front()["id"], "exec-old-6");
}

TEST_F(LoopTest, HistoryIsTheOwnersAndPagesAreCapped) {
  auto s = create("echo hi");
  call("run_schedule_now", {{"id", s["id"]}});
  EXPECT_EQ(call("get_schedule_executions", {{"scheduleId", s["id"]}}).size(), 1u);
  // A limit of zero is taken as it stands and gives an empty page, not the default one.
  EXPECT_EQ(call("get_schedule_executions", {{"scheduleId", s["id"]}, {"limit", 0}}).size(), 0u);
  {
    auto db = db::lock_database();
    // Switches the signed-in user while the schedule still belongs to the previous one.
    ASSERT_TRUE(db->exec("UPDATE current_user SET user_id = 'someone-else'"));
  }
  EXPECT_EQ(call("get_schedule_executions", {{"scheduleId", s["id"]}}), nlohmann::json::array());
  // Clearing as a stranger raises no error and removes nothing, as the direct look at the table
  // shows below.
  call("clear_schedule_executions", {{"scheduleId", s["id"]}});
  // The same message as for an unknown id, so the answer does not tell that the schedule exists.
  EXPECT_EQ(call_error("run_schedule_now", {{"id", s["id"]}}), "Query returned no rows");
  EXPECT_EQ(executions(s["id"]).size(), 1u) << "another owner's history is not cleared";
}

// ---- flow groups ----------------------------------------------------------------------------------

TEST_F(LoopTest, DeletingAFlowGroupReleasesItsMembersOnly) {
  auto group = call("create_flow_group", {{"name", "g"}});
  // The member and its target share the group while the outsider links in from outside it, so one
  // delete tests both kinds of link.
  auto member = create("true", {{"flowGroupId", group["id"]}});
  auto target = create("true", {{"flowGroupId", group["id"]}});
  auto outsider = create("true");
  call("update_schedule", {{"id", member["id"]}, {"input", {{"onSuccessScheduleId", target["id"]}}}});
  call("update_schedule", {{"id", outsider["id"]}, {"input", {{"onFailureScheduleId", target["id"]}}}});
  call("rename_flow_group", {{"id", group["id"]}, {"name", "renamed"}});
  EXPECT_EQ(call("get_flow_groups")[0]["name"], "renamed");
  // Removes the group but not its schedules, whose rows are still read below.
  call("delete_flow_group", {{"id", group["id"]}});
  EXPECT_EQ(call("get_flow_groups"), nlohmann::json::array());
  auto row = schedule_row(member["id"]);
  EXPECT_TRUE(row["flow_group_id"].is_null());
  // A link held by a member is cleared with the group, while the outsider's link to the same
  // target stays.
  EXPECT_TRUE(row["on_success_schedule_id"].is_null());
  EXPECT_EQ(schedule_row(outsider["id"])["on_failure_schedule_id"], target["id"]);
}

// ---- icon state -------------------------------------------------------------------------------------

struct IconSequence {
  // A row of run events with the icon state expected after each of them, and the long-running ids
  // left at the end.
  const char* label;
  std::vector<std::pair<std::string, std::string>> events;  // (event, schedule id)
  std::vector<int> states;
  std::vector<std::string> long_running;
};

class IconStateTest : public ::testing::TestWithParam<IconSequence> {};

TEST_P(IconStateTest, FollowsTheRunEvents) {
  // The icon state is shared by the whole process, so without a reset the ids of an earlier case
  // would still count.
  tray_icon_state::reset_icon_state();
  std::vector<int> states;
  for (const auto& [event, id] : GetParam().events) {
    // Each handler returns the new state: 0 with nothing running, 1 while something runs, 2 while
    // a long run is among them.
    if (event == "started") states.push_back(tray_icon_state::on_schedule_started(id));
    if (event == "long") states.push_back(tray_icon_state::on_schedule_long_running(id));
    if (event == "executed") states.push_back(tray_icon_state::on_schedule_finished(id));
  }
  EXPECT_EQ(states, GetParam().states);
  EXPECT_EQ(tray_icon_state::current_long_running_ids(), GetParam().long_running);
}

// In other_still_runs, b raises the state to 2, and its end brings it back to 1 because a still
// runs. In overlapping_same_id the first end already gives 0 after two starts: an id is either
// running or not, and its starts are not counted.
INSTANTIATE_TEST_SUITE_P(
    Sequences, IconStateTest,
    ::testing::Values(IconSequence{"start_end", {{"started", "a"}, {"executed", "a"}}, {1, 0}, {}},
                      IconSequence{"long_run", {{"started", "a"}, {"long", "a"}, {"executed", "a"}}, {1, 2, 0}, {}},
                      IconSequence{"other_still_runs",
                                   {{"started", "a"}, {"started", "b"}, {"long", "b"}, {"executed", "b"}},
                                   {1, 1, 2, 1},
                                   {}},
                      IconSequence{"long_stays_listed", {{"started", "a"}, {"long", "a"}}, {1, 2}, {"a"}},
                      IconSequence{"overlapping_same_id",
                                   {{"started", "a"}, {"started", "a"}, {"executed", "a"}},
                                   {1, 1, 0},
                                   {}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(IconBundleTest, BadgesAreDrawnOnTheEmbeddedPicture) {
  auto bundle = tray_icon_state::load_icon_bundle();
  ASSERT_EQ(bundle.idle->width, 18u);
  ASSERT_EQ(bundle.idle->height, 18u);
  auto pixel = [](const tray_icon_state::IconImage& image, int x, int y) {
    // Rows follow each other with four bytes to a pixel: (13, 13) in a picture 18 wide starts at
    // byte (13 * 18 + 13) * 4 = 988.
    const auto* p = image.rgba.data() + (y * image.width + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<int, 4> white{255, 255, 255, 255};
  // The plain picture is not white at this point, so white there in the running picture must come
  // from the badge.
  EXPECT_NE(pixel(*bundle.idle, 13, 13), white);
  EXPECT_EQ(pixel(*bundle.running, 13, 13), white);
  EXPECT_EQ(pixel(*bundle.running, 16, 16), white);
  // White reaches (16, 16) but not the corner pixel next to it, which fixes where the badge ends.
  EXPECT_NE(pixel(*bundle.running, 17, 17), white);
  EXPECT_EQ(pixel(*bundle.long_running, 14, 10), white);
  EXPECT_EQ(pixel(*bundle.long_running, 15, 12), white);
  // Row 14 stays free between the white of rows 12 and 16, so the mark has a gap and is not one
  // solid bar.
  EXPECT_NE(pixel(*bundle.long_running, 14, 14), white);
  EXPECT_EQ(pixel(*bundle.long_running, 15, 16), white);
  // A picture smaller than the badges: they start at the edge and are cut.
  tray_icon_state::IconImage tiny{std::vector<std::uint8_t>(3 * 2 * 4, 0), 3, 2};
  auto badged = tray_icon_state::with_running_badge(tiny);
  // The picture began as zeros, so 3 * 2 * 4 = 24 bytes of 255 mean that the cut badge covers all
  // six pixels, opaque and white.
  EXPECT_EQ(std::count(badged.rgba.begin(), badged.rgba.end(), 255), 3 * 2 * 4);
  // Three bytes are no picture, so the result is empty and not a bundle of broken icons.
  EXPECT_FALSE(tray_icon_state::make_icon_bundle(std::vector<std::uint8_t>{1, 2, 3}));
}

// ---- schedule chat ------------------------------------------------------------------------------------

class ChatTest : public LoopTest {
 protected:
  // Puts a fake command-line tool into the private HOME's .local/bin, one of the folders that
  // extended_path lists, so the real program is not needed.
  void tool(const std::string& name, const std::string& script) {
    const auto dir = home_->home() / ".local/bin";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    // The stream is a temporary and closes at the end of this statement. The file has to be closed
    // before it is run, since Linux refuses to execute a file that is open for writing, and it
    // needs the mode set below to be executable.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
  }
};

TEST_F(ChatTest, ProvidersAndFailures) {
  // Provider names are matched with their case: "claude" is accepted further down.
  EXPECT_EQ(call_error("schedule_chat_cli", {{"provider", "Claude"}, {"prompt", "x"}}), "Unknown provider: Claude");
  EXPECT_EQ(call_error("schedule_chat_cli", {{"provider", "gemini"}, {"prompt", "x"}}),
            "Could not find 'gemini' CLI. Please ensure it is installed and available in your PATH.");
  // The fake tool stores its standard input in the folder it runs in, then prints JSON with that
  // text and its first argument. The answer therefore shows both how the prompt travelled and how
  // the tool was called.
  tool("claude", "cat > \"$PWD/seen\"; printf '{\"result\":\"%s in %s\"}' \"$(cat \"$PWD/seen\")\" \"$1\"");
  // The prompt comes back character for character, so no shell expanded the $(...) in it, and the
  // answer is the bare "result" text taken out of the JSON.
  EXPECT_EQ(call("schedule_chat_cli", {{"provider", "claude"}, {"prompt", "$(rm -rf /) hi"}}), "$(rm -rf /) hi in -p");
  // Writes to both streams and fails. The error must carry stderr and not stdout; the prompt is
  // this tool's second argument.
  tool("copilot", "echo out; echo \"bad: $2\" >&2; exit 1");
  EXPECT_EQ(call_error("schedule_chat_cli", {{"provider", "copilot"}, {"prompt", "p"}}), "Copilot CLI failed: bad: p\n");
  tool("codex", "pwd");
  const std::string folder = call("schedule_chat_cli", {{"provider", "codex"}, {"prompt", ""}});
  EXPECT_NE(folder.find("tessary-chat-"), std::string::npos) << folder;
  // The output of pwd ends in a line feed, which is cut off to get the path. The folder exists
  // while the tool runs and must be gone once the answer is there.
  EXPECT_FALSE(std::filesystem::exists(folder.substr(0, folder.size() - 1))) << "the private folder is removed";
}

TEST_F(ChatTest, TimeLimitKillsTheToolsGroup) {
  // The tool starts a child and notes its pid, then waits. Killing the tool alone would leave the
  // child asleep for 30 s, which the last check would notice.
  tool("slowtool", "sleep 30 & echo $! > \"$HOME/child\"; wait");
  auto answer = commands::run_cli("slowtool", {}, "Slow CLI", 1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Slow CLI timed out");
  std::ifstream pid_file(home_->home() / "child");
  pid_t child = 0;
  pid_file >> child;
  // A missing or unreadable pid leaves 0, and kill with 0 would ask about the test's own process
  // group instead of the child.
  ASSERT_GT(child, 0);
  // Signal 0 sends nothing and merely asks whether the pid exists. A killed child still counts as
  // existing until it has been reaped, hence the wait.
  EXPECT_TRUE(eventually([&] { return ::kill(child, 0) != 0; }, std::chrono::seconds(5)));
}

TEST(ExtendedPathTest, HoldsOnlyAbsoluteFolders) {
  tessary::testing::TempHome home;
  const char* old = std::getenv("PATH");
  // Copied at once, since the setenv below may invalidate the pointer that getenv gave.
  const std::string saved = old ? old : "";
  ::setenv("PATH", "/usr/bin::.:bin", 1);
  // Read while the changed PATH is in force; the old one is put back before the check, so a
  // failure does not spoil later tests.
  const std::string path = commands::extended_path();
  ::setenv("PATH", saved.c_str(), 1);
  // Of "/usr/bin::.:bin" just /usr/bin is kept: an empty entry means the current folder, and "."
  // and "bin" depend on it too. The fixed folders come first, so a tool in the user's own folders
  // wins over one in the inherited PATH.
  EXPECT_EQ(path, (home.home() / ".bun/bin").string() + ":" + (home.home() / ".local/bin").string() + ":" +
                      (home.home() / ".npm-global/bin").string() + ":" + (home.home() / ".nvm/current/bin").string() +
                      ":" + (home.home() / ".cargo/bin").string() +
                      ":/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin");
}

}  // namespace
}  // namespace tessary::scheduler::testing
