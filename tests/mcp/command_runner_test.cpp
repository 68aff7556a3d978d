// run_now with real shells under each time-out mode, what it records, and how a run is stopped:
// by the client cancelling the request, or, for a run the application registered, by
// cancel_execution after the registered process group has been checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <thread>

#include "common/clock.hpp"
#include "common/process_identity.hpp"
#include "mcp/mcp_process.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

// Holds a temporary home, a direct connection to the application's database and a running server.
// Tests act through tool calls to the server and inspect or alter the tables through db_, so two
// processes work on one database.
class RunnerTest : public ::testing::Test {
 protected:
  // The database is created before the server starts, so the server finds it in place.
  void SetUp() override {
    create_app_database();
    db_ = open_app_database();
    server_ = std::make_unique<McpProcess>();
  }
  void TearDown() override {
    // The group is killed first and then the process itself, because a helper started without its
    // own group has no group named after its pid. SIGKILL also ends the helpers that ignore
    // SIGTERM, and waitpid keeps them from staying behind as zombies.
    for (pid_t pid : children_) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Each call takes the next request id. Tests that write requests by hand use ids such as 50 or
  // 1000, above what this counter reaches in them.
  ToolReply call(const std::string& tool, const Json& arguments) {
    return tool_reply(server_->call(tool_call(++next_id_, tool, arguments)));
  }

  // The three fields set here replace those of the same name in extra; the rest of extra passes
  // through. The cron expression means midnight on 1 January, which keeps the schedule from being
  // due on an ordinary day. A failed creation is reported and gives an empty id.
  std::string create(const std::string& command, Json extra = Json::object()) {
    extra["name"] = "run";
    extra["command"] = command;
    extra["cronExpression"] = "0 0 1 1 *";
    auto reply = call("create_schedule", extra);
    EXPECT_FALSE(reply.is_error) << reply.text;
    return reply.value.value("id", "");
  }

  // Gives the first column of the first row as text. A statement that cannot be prepared gives its
  // error text, and a missing row or a failed step gives <no row>, so a failed comparison shows
  // what went wrong.
  std::string query(const std::string& statement) {
    auto select = db_.prepare(statement);
    if (!select) return select.error();
    auto row = select->step();
    if (!row || !*row) return "<no row>";
    return select->is_null(0) ? "NULL" : select->column_text(0);
  }

  // A child of the test in a process group of its own (or in the test's group), running the
  // test helper with `behaviour`; it is killed after the test.
  pid_t start_helper(const char* behaviour, const char* argument, bool own_group) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Zeros make the child the leader of a new group whose id is its own pid. In the exec call a
      // null argument ends the list early, so the helper then gets just its behaviour. If exec
      // fails, _exit leaves without running the exit handlers copied from the test.
      if (own_group) ::setpgid(0, 0);
      ::execl(TESSARY_TEST_HELPER_BIN, TESSARY_TEST_HELPER_BIN, behaviour, argument, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Repeats the child's setpgid, because either process may run first after the fork. By the
    // time this line is done the group exists, whichever call made it; the call here may fail once
    // the child has passed exec, and by then the child has made the group.
    if (own_group) ::setpgid(pid, pid);
    // Recorded before the wait, so that TearDown kills the child however the wait turns out.
    children_.push_back(pid);
    wait_until_started(pid, std::string_view(behaviour) == "ignore-term");
    return pid;
  }

  // Waits until the helper runs its own program and, for "ignore-term", ignores SIGTERM: a signal
  // sent earlier would still find the test's image or the default disposition on a busy machine.
  static void wait_until_started(pid_t pid, bool ignores_term) {
    // The exe link in /proc gives a resolved path, so the helper's path has to be resolved too.
    // Before exec the link names the test binary, and a failed read gives an empty path; neither
    // matches, and the wait goes on.
    const std::string helper = std::filesystem::canonical(TESSARY_TEST_HELPER_BIN).string();
    const auto started = [&] {
      std::error_code error;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string() != helper) return false;
      if (!ignores_term) return true;
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(status, line);) {
        // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so bit 14
        // is tested, 0x4000.
        if (line.starts_with("SigIgn:")) return (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGTERM - 1))) != 0;
      }
      return false;
    };
    // Polls for about ten seconds, 1000 times 10 ms, and then returns whether or not the helper is
    // ready.
    for (int i = 0; i < 1000 && !started(); ++i) std::this_thread::sleep_for(10ms);
  }

  // True while some process of the group is still running (zombies waiting for their reaper
  // do not count).
  static bool group_alive(pid_t group) {
    // Entries without a readable stat line are skipped: they are no processes, or the process
    // ended during the walk.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // The program name stands in parentheses and may itself contain spaces or a closing one, so
      // the fields are counted from the last one. In "12 (a) b) S 1 12" the rest is "S 1 12":
      // state, parent and process group.
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 1));
      std::string state, parent, process_group;
      fields >> state >> parent >> process_group;
      if (process_group == std::to_string(group) && state != "Z") return true;
    }
    return false;
  }

  // This reaps the child as well as testing it, so it can answer true once per pid; after that
  // waitpid no longer knows the child and the answer is false.
  static bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The row the application writes for a run: one per run, with the leader's start in clock ticks
  // (shifted by `ticks_shift`, to name another process).
  void register_run(const std::string& schedule_id, pid_t pid, std::int64_t started_at, std::int64_t ticks_shift = 0) {
    // Stays empty if the process cannot be read, as for the pid in the ProcessGone case. Otherwise
    // the start ticks tell this process from a later one that gets the same pid.
    std::optional<std::int64_t> ticks;
    if (auto leader = process::read_process_identity(pid)) {
      ticks = static_cast<std::int64_t>(leader->start_ticks) + ticks_shift;
    }
    auto insert = db_.prepare(
        "INSERT INTO running_schedule_pids (execution_id, schedule_id, pid, started_at, trigger_source, "
        "pid_start_ticks) VALUES (?1, ?2, ?3, ?4, 'manual', ?5)");
    ASSERT_TRUE(insert);
    // The counter gives each row its own execution_id, so one schedule can have two runs
    // registered at once.
    auto done =
        insert->bind_all("exec-run-" + std::to_string(++next_run_), schedule_id, static_cast<std::int64_t>(pid), started_at, ticks)
            .run();
    ASSERT_TRUE(done) << done.error();
  }

  // The table as databases not yet moved to rows per run have it: one row per schedule.
  void use_table_of_one_row_per_schedule() {
    // Dropping the table loses its rows, so a run has to be registered after this call.
    ASSERT_TRUE(db_.exec(
        "DROP TABLE running_schedule_pids; CREATE TABLE running_schedule_pids (schedule_id TEXT PRIMARY KEY NOT NULL, "
        "pid INTEGER NOT NULL, started_at INTEGER NOT NULL); PRAGMA user_version = 43;"));
  }

  // Declared first and therefore destroyed last, after the server and the database connection that
  // use files in it.
  TempHome home_;
  sqlite::Database db_;
  std::unique_ptr<McpProcess> server_;
  std::vector<pid_t> children_;
  int next_id_ = 0;
  int next_run_ = 0;
};

// settings and exit_code are JSON text that the test parses, so "null" stands for a run that ended
// without an exit code. command is a bare pointer, and its text must outlive the case.
struct RunCase {
  const char* name;
  const char* command;
  const char* settings;  // extra create_schedule arguments
  const char* status;
  const char* exit_code;  // JSON
  std::string out;
  std::string err;
};

// Test listings show the case name rather than the bytes of the case.
void PrintTo(const RunCase& value, std::ostream* out) { *out << value.name; }

class RunOutcomeTest : public RunnerTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunOutcomeTest, ReportsAndRecordsTheOutcome) {
  const RunCase& run = GetParam();
  std::string id = create(run.command, Json::parse(run.settings));
  auto reply = call("run_now", {{"id", id}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value["status"], run.status);
  EXPECT_EQ(reply.value["exitCode"], Json::parse(run.exit_code));
  EXPECT_EQ(reply.value["stdout"], run.out);
  EXPECT_EQ(reply.value["stderr"], run.err);
  std::string execution = reply.value["executionId"];
  // Joins the columns so that one comparison covers the row. COALESCE is needed because || with a
  // NULL makes the whole text NULL. The last part is 1 when the duration equals the difference of
  // the two times. The ExitCode case gives failed|3|1|mcp|1.
  EXPECT_EQ(
      query("SELECT status || '|' || COALESCE(exit_code, 'NULL') || '|' || attempt || '|' || trigger_source "
            "|| '|' || (duration_ms = finished_at - started_at) FROM schedule_executions WHERE id = '" +
            execution + "'"),
      std::string(run.status) + "|" + (std::string(run.exit_code) == "null" ? "NULL" : run.exit_code) + "|1|mcp|1");
  EXPECT_EQ(query("SELECT stdout FROM schedule_executions WHERE id = '" + execution + "'"), run.out);
  // Needs no WHERE, because this test creates a single schedule in a database of its own.
  EXPECT_EQ(query("SELECT last_status || '|' || (last_run_at IS NOT NULL) FROM scheduled_commands"),
            std::string(run.status) + "|1");
}

// Prints 65535 times a and then a character of two bytes, 303 and 251 in octal, of which the first
// is byte 65536 and the second lies beyond the limit. A cut by bytes alone would leave half a
// character, so the expected output ends after the 65535 letters.
const std::string kTwoByteAtTheLimit =
    "{ head -c 65535 /dev/zero | tr '\\0' a; printf '\\303\\251'; head -c 100 /dev/zero | tr '\\0' b; }";

// A limit of 0 tells the modes apart: total ends the run, the unknown "Idle" with a capital does
// the same, and none ignores it. IdleModeWhileOutputFlows lasts about three seconds with
// timeoutSeconds 1 and still succeeds, because a line comes each second and the idle limit is 2.
// An idle time-out puts its mark in front of stderr, while a total one adds its text at the end.
// One value that is no string discards the environment object, so TESSARY_T prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Modes, RunOutcomeTest,
    ::testing::Values(
        RunCase{"Success", "echo hi", "{}", "success", "0", "hi\n", ""},
        RunCase{"ExitCode", "echo no >&2; exit 3", "{}", "failed", "3", "", "no\n"},
        RunCase{"KilledBySignal", "kill -9 $$", "{}", "failed", "null", "", ""},
        RunCase{"DeadlineKeepsOutputAndAppendsTheText", "echo partial; echo oops >&2; sleep 5",
                R"({"timeoutSeconds":1})", "timeout", "null", "partial\n", "oops\nProcess timed out"},
        RunCase{"ZeroTimeoutEndsAtOnce", "sleep 1; echo hi", R"({"timeoutSeconds":0})", "timeout", "null", "",
                "Process timed out"},
        RunCase{"NegativeTimeoutHasNoDeadline", "echo hi", R"({"timeoutSeconds":-1})", "success", "0", "hi\n", ""},
        RunCase{"UnknownModeRunsAsTotal", "sleep 1; echo hi", R"({"timeoutSeconds":0,"timeoutMode":"Idle"})", "timeout",
                "null", "", "Process timed out"},
        RunCase{"NoneModeIgnoresTheTimeout", "echo hi", R"({"timeoutSeconds":0,"timeoutMode":"none"})", "success", "0",
                "hi\n", ""},
        RunCase{"IdleModeWhileOutputFlows", "for i in 1 2 3; do echo $i; sleep 1; done",
                R"({"timeoutMode":"idle","idleTimeoutSeconds":2,"timeoutSeconds":1})", "success", "0", "1\n2\n3\n", ""},
        RunCase{"IdleModeKillsASilentCommand", "echo a; echo e >&2; sleep 4",
                R"({"timeoutMode":"idle","idleTimeoutSeconds":2})", "timeout", "null", "a\n", "[idle-timeout] e\n"},
        RunCase{"IdleZeroKillsAtTheFirstCheck", "sleep 3", R"({"timeoutMode":"idle","idleTimeoutSeconds":0})",
                "timeout", "null", "", "[idle-timeout] "},
        RunCase{"InvalidUtf8IsReplaced", "printf 'x\\377y'", "{}", "success", "0", "x\xEF\xBF\xBDy", ""},
        RunCase{"StandardInputIsEmpty", "cat; echo done", "{}", "success", "0", "done\n", ""},
        RunCase{"EnvironmentObjectOfStrings", "printf %s \"$TESSARY_T\"", R"({"envVars":"{\"TESSARY_T\":\"x\"}"})",
                "success", "0", "x", ""},
        RunCase{"EnvironmentWithANonString", "printf %s \"$TESSARY_T\"",
                R"({"envVars":"{\"TESSARY_T\":1,\"B\":\"b\"}"})", "success", "0", "", ""},
        RunCase{"LongOutputIsCut", "head -c 70000 /dev/zero | tr '\\0' a", "{}", "success", "0",
                std::string(65536, 'a') + "... (truncated)", ""},
        RunCase{"CutNeverSplitsACharacter", kTwoByteAtTheLimit.c_str(), "{}", "success", "0",
                std::string(65535, 'a') + "... (truncated)", ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RunnerTest, TildeMeansTheHomeDirectory) {
  std::string id = create("pwd", {{"workingDirectory", "~/sub"}});
  // The directory is made after the schedule: creation accepts a path that does not exist yet, and
  // it has to be there when run_now starts the shell.
  std::filesystem::create_directories(home_.home() / "sub");
  auto reply = call("run_now", {{"id", id}});
  EXPECT_EQ(reply.value["stdout"], (home_.home() / "sub").string() + "\n");
}

TEST_F(RunnerTest, MissingWorkingDirectoryRecordsNothing) {
  std::string id = create("echo hi", {{"workingDirectory", "/nonexistent/tessary"}});
  auto reply = call("run_now", {{"id", id}});
  EXPECT_TRUE(reply.is_error);
  EXPECT_EQ(reply.text, "Error: Failed to spawn: No such file or directory");
  // A shell that could not be started counts as no run, so neither an execution row nor
  // last_run_at is written. A command that starts and then fails is recorded.
  EXPECT_EQ(query("SELECT COUNT(*) FROM schedule_executions"), "0");
  EXPECT_EQ(query("SELECT COALESCE(last_run_at, 'NULL') FROM scheduled_commands"), "NULL");
  EXPECT_EQ(call("run_now", Json::object()).text, "Error: Missing required field: id");
}

TEST_F(RunnerTest, BackgroundChildHoldingTheOutputDoesNotHoldTheRun) {
  std::string id = create("echo $$; sleep 30 & echo done", {{"timeoutSeconds", 20}});
  auto reply = call("run_now", {{"id", id}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  std::string out = reply.value["stdout"];
  // stoi stops at the newline, so this is the shell's pid from the first line, which is also its
  // group id. The kill removes the sleep still running in the background.
  pid_t group = std::stoi(out);
  ::kill(-group, SIGKILL);
  EXPECT_EQ(reply.value["status"], "success");
  EXPECT_TRUE(out.ends_with("done\n")) << out;
  // The sleep inherits stdout and holds it open for 30 seconds. Less than ten shows that the run
  // ended with the shell and waited neither for that nor for the 20-second limit.
  EXPECT_LT(reply.value["durationMs"].get<std::int64_t>(), 10000);
}

TEST_F(RunnerTest, RequestsSentDuringARunAreAnsweredAfterItInOrder) {
  std::string id = create("sleep 1; echo slept");
  // Both requests are written before a reply is read, so the ping arrives while the run still
  // sleeps.
  server_->send_line(tool_call(50, "run_now", {{"id", id}}));
  server_->send_line({{"jsonrpc", "2.0"}, {"id", 51}, {"method", "ping"}});
  auto first = server_->read_reply();
  EXPECT_EQ(first["id"], 50);
  EXPECT_EQ(tool_reply(first).value["stdout"], "slept\n");
  EXPECT_EQ(server_->read_line(), R"({"id":51,"jsonrpc":"2.0","result":{}})");
}

TEST_F(RunnerTest, ClientCancellationKillsTheRunAndGetsNoAnswer) {
  auto pid_file = home_.home() / "run.pid";
  std::string id = create("echo $$ > '" + pid_file.string() + "'; echo started; sleep 30");
  server_->send_line(tool_call(60, "run_now", {{"id", id}}));
  // This ping makes the missing answer visible: the next line read belongs to 61, so nothing was
  // sent for 60.
  server_->send_line({{"jsonrpc", "2.0"}, {"id", 61}, {"method", "ping"}});
  // Waits up to two seconds for the shell to write its pid; without it there would be no group to
  // check afterwards.
  for (int i = 0; i < 100 && read_file(pid_file).empty(); ++i) std::this_thread::sleep_for(20ms);
  pid_t group = std::stoi(read_file(pid_file));
  server_->send_line({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 60}}}});

  // Five seconds are far fewer than the 30 of the sleep, so an answer in time means that the run
  // was killed and not waited for.
  EXPECT_EQ(server_->read_line(5s), R"({"id":61,"jsonrpc":"2.0","result":{}})");
  EXPECT_FALSE(group_alive(group));
  // A cancelled run is still recorded, with the output it had written so far and no exit code.
  EXPECT_EQ(query("SELECT status || '|' || stdout || '|' || COALESCE(exit_code, 'NULL') FROM schedule_executions"),
            "cancelled|started\n|NULL");
}

TEST_F(RunnerTest, TerminatingTheServerEndsItsRun) {
  auto pid_file = home_.home() / "run.pid";
  std::string id = create("echo $$ > '" + pid_file.string() + "'; sleep 30");
  server_->send_line(tool_call(70, "run_now", {{"id", id}}));
  for (int i = 0; i < 100 && read_file(pid_file).empty(); ++i) std::this_thread::sleep_for(20ms);
  pid_t group = std::stoi(read_file(pid_file));
  // The signal goes to the server process alone. The shell leads a group of its own, so it ends
  // early just because the server passes the end on.
  server_->signal(SIGTERM);
  auto ending = server_->finish();
  EXPECT_EQ(ending.exit_code, -1);  // ended by the signal, as by default
  EXPECT_FALSE(group_alive(group));
}

TEST_F(RunnerTest, CancelStopsARunTheApplicationRegistered) {
  std::string id = create("true");
  // The schedule's own command never runs here. The helper plays the run, and the row registered
  // next ties it to the schedule.
  pid_t run = start_helper("ignore-term", nullptr, true);
  register_run(id, run, now_ms());

  auto reply = call("cancel_execution", {{"id", id}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value, (Json{{"cancelled", true},
                               {"scheduleId", id},
                               {"pid", run},
                               {"message", "Sent SIGTERM to process group (PID " + std::to_string(run) + ")"}}));
  // The row goes as soon as the signal is sent, while the process is still alive.
  EXPECT_EQ(query("SELECT COUNT(*) FROM running_schedule_pids"), "0");
  // SIGTERM is ignored by this run; the SIGKILL follows two seconds later, even when the server's
  // input ends in between.
  EXPECT_FALSE(ended_within(run, 500ms));
  // The input ends about half a second into the two-second delay. The process must be dead at most
  // a second after finish() returns, so the end of input must not drop the pending kill.
  auto ending = server_->finish();
  EXPECT_EQ(ending.exit_code, 0);
  EXPECT_TRUE(ended_within(run, 1000ms));
}

// Two runs of one schedule overlap (one by hand, one by the loop): a cancel stops both and names
// the newer one.
TEST_F(RunnerTest, CancelStopsEveryRunOfTheSchedule) {
  std::string id = create("true");
  std::string other = create("true");
  pid_t older = start_helper("ignore-term", nullptr, true);
  pid_t newer = start_helper("ignore-term", nullptr, true);
  pid_t bystander = start_helper("ignore-term", nullptr, true);
  // started_at decides which run is the newer one. A second of difference from the helper's real
  // start is accepted, unlike the minute in StartedBeforeTheRun.
  register_run(id, older, now_ms() - 1000);
  register_run(id, newer, now_ms());
  // Belongs to the other schedule, so both its row and its process must outlast the cancel.
  register_run(other, bystander, now_ms());

  auto reply = call("cancel_execution", {{"scheduleId", id}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value, (Json{{"cancelled", true},
                               {"scheduleId", id},
                               {"pid", newer},
                               {"message", "Sent SIGTERM to process group (PID " + std::to_string(newer) + ")"}}));
  EXPECT_EQ(query("SELECT group_concat(schedule_id) FROM running_schedule_pids"), other);
  auto ending = server_->finish();
  EXPECT_EQ(ending.exit_code, 0);
  EXPECT_TRUE(ended_within(older, 4000ms));
  EXPECT_TRUE(ended_within(newer, 1000ms));
  EXPECT_FALSE(ended_within(bystander, 300ms));
}

// The server may meet a database the application has not yet moved to rows per run.
TEST_F(RunnerTest, CancelStillWorksOnATableOfOneRowPerSchedule) {
  std::string id = create("true");
  use_table_of_one_row_per_schedule();
  pid_t run = start_helper("ignore-term", nullptr, true);
  // This table has no execution_id and no pid_start_ticks, so register_run does not fit it, and
  // the cancel has to judge the process without its start ticks.
  auto insert = db_.prepare("INSERT INTO running_schedule_pids (schedule_id, pid, started_at) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind_all(id, static_cast<std::int64_t>(run), now_ms()).run());

  auto reply = call("cancel_execution", {{"scheduleId", id}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value["cancelled"], true);
  EXPECT_EQ(reply.value["pid"], run);
  EXPECT_EQ(query("SELECT COUNT(*) FROM running_schedule_pids"), "0");
  auto ending = server_->finish();
  EXPECT_EQ(ending.exit_code, 0);
  EXPECT_TRUE(ended_within(run, 4000ms));
}

// A client that writes far faster than the server answers, while a run holds the server: reading
// pauses once the queue is full, instead of taking everything into memory.
TEST_F(RunnerTest, AFloodDuringARunIsHeldBackAndMemoryStaysBounded) {
  std::string id = create("sleep 4");
  server_->send_line(tool_call(80, "run_now", {{"id", id}}));
  // Gives the server time to begin the run, so that the flood meets a server that is busy.
  std::this_thread::sleep_for(200ms);
  // Each ping carries 1 MiB of padding, so requests kept without a bound would soon show in the
  // memory of the server.
  const std::string ping =
      Json{{"jsonrpc", "2.0"}, {"id", 81}, {"method", "ping"}, {"params", {{"pad", std::string(1 << 20, 'x')}}}}.dump() +
      "\n";
  const std::size_t limit = 512u << 20;
  // The flood is over about 1.7 seconds after the request, well within the four seconds of the
  // run. Fewer than 160 of the 512 MiB may be taken in that time.
  const std::size_t written = server_->flood(ping, limit, 1500ms);
  EXPECT_LT(written, 160u << 20) << "the server kept reading";
  std::ifstream status("/proc/" + std::to_string(server_->pid()) + "/status");
  std::string line;
  std::uint64_t resident_kib = 0;
  while (std::getline(status, line)) {
    // substr drops the label, and stoull skips the blanks and stops at the unit. The value is in
    // KiB, so the limit of 256 * 1024 below means 256 MiB.
    if (line.starts_with("VmRSS:")) resident_kib = std::stoull(line.substr(6));
  }
  EXPECT_LT(resident_kib, 256u * 1024) << "resident set of the flooded server";
  // The run still ends and is answered first.
  auto reply = tool_reply(server_->read_reply(20s));
  EXPECT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value["status"], "success");
}

// Each cancel's delayed kill used to keep a thread (and its stack) for the life of the server.
TEST_F(RunnerTest, ManyCancelsKeepNothingPerCancel) {
  // Replaces the server from SetUp with one that has little address space. With the usual 8 MiB of
  // stack per thread, 64 threads would fill it, far fewer than the 200 cancels below.
  server_ = std::make_unique<McpProcess>(512 * 1024);  // 512 MiB of address space
  std::string id = create("true");
  // Taken just before the helper starts and used again for each row about it, so that the rows
  // keep naming the same start.
  std::int64_t started_at = now_ms();
  pid_t run = start_helper("ignore-term", nullptr, true);
  int cancels = 0;
  // Tries and cancels are counted apart, because a run dies about two seconds after its first
  // cancel and the next try then answers false. The limit of 400 ends the loop if that happens too
  // often.
  for (int tries = 0; cancels < 200 && tries < 400; ++tries) {
    // A successful cancel removes the row, so the same process has to be registered again for the
    // next one.
    register_run(id, run, started_at);
    auto reply = call("cancel_execution", {{"id", id}});
    ASSERT_FALSE(reply.is_error) << reply.text;
    if (reply.value["cancelled"] == true) {
      ++cancels;
      continue;
    }
    // The first cancel's kill has come: a new run takes its place.
    ASSERT_TRUE(db_.exec("DELETE FROM running_schedule_pids"));
    started_at = now_ms();
    run = start_helper("ignore-term", nullptr, true);
  }
  ASSERT_EQ(cancels, 200);
  auto ping = server_->call({{"jsonrpc", "2.0"}, {"id", 1000}, {"method", "ping"}});
  EXPECT_EQ(ping, (Json{{"jsonrpc", "2.0"}, {"id", 1000}, {"result", Json::object()}}));
  EXPECT_TRUE(ended_within(run, 4000ms)) << "the delayed kill still comes";
  auto ending = server_->finish();
  EXPECT_EQ(ending.exit_code, 0) << ending.error_output;
}

// Each value names one reason why a registered row must not lead to a signal. The test turns it
// into a changed pid, time, tick count or owner.
struct RefusedCase {
  const char* name;
  enum class Pid { one, zero, gone, not_a_group_leader, older_than_the_row, other_start_ticks, other_owner } pid;
};

// Test listings show the case name rather than the bytes of the case.
void PrintTo(const RefusedCase& value, std::ostream* out) { *out << value.name; }

class CancelRefusalTest : public RunnerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CancelRefusalTest, LeavesEverythingAlone) {
  using Pid = RefusedCase::Pid;
  std::string id = create("true");
  // Without a group of its own the helper's pid names no process group. The helper is not the one
  // that ignores SIGTERM, so a signal sent by mistake would show in the last check.
  pid_t bystander = start_helper("sleep", "60000", GetParam().pid != Pid::not_a_group_leader);
  pid_t registered = bystander;
  std::int64_t started_at = now_ms();
  std::int64_t ticks_shift = 0;
  switch (GetParam().pid) {
    // Negated for a group kill, pid 1 becomes -1, which means every process the caller may signal,
    // and 0 means the caller's own group. Both rows must be refused before a signal is sent.
    case Pid::one:
      registered = 1;
      break;
    case Pid::zero:
      registered = 0;
      break;
    case Pid::gone:
      // Lies above 4194304, the highest pid limit Linux allows, so no process can have it.
      registered = 99999999;
      break;
    case Pid::older_than_the_row:
      // The row now claims a start one minute ahead, so the live process is older than the run it
      // is said to be.
      started_at += 60000;
      break;
    case Pid::other_start_ticks:
      // One tick is enough: pid and time fit the process, but the start does not, as when a pid
      // has been used again.
      ticks_shift = 1;
      break;
    case Pid::other_owner:
      // Process and row are in order here; the refusal comes from the owner of the schedule alone.
      ASSERT_TRUE(db_.exec("UPDATE scheduled_commands SET owner_id = 'someone-else'"));
      break;
    case Pid::not_a_group_leader:
      break;
  }
  register_run(id, registered, started_at, ticks_shift);

  auto reply = call("cancel_execution", {{"scheduleId", id}});
  EXPECT_EQ(
      reply.value,
      (Json{{"cancelled", false}, {"scheduleId", id}, {"message", "No running execution found for this schedule"}}));
  // A refusal leaves the row in place, whereas a successful cancel removes it.
  EXPECT_EQ(query("SELECT COUNT(*) FROM running_schedule_pids"), "1");
  // The bystander is watched even where the row names another pid, since a signal to a wrong group
  // could reach it.
  EXPECT_FALSE(ended_within(bystander, 300ms));
}

INSTANTIATE_TEST_SUITE_P(Rows, CancelRefusalTest,
                         ::testing::Values(RefusedCase{"PidOne", RefusedCase::Pid::one},
                                           RefusedCase{"PidZero", RefusedCase::Pid::zero},
                                           RefusedCase{"ProcessGone", RefusedCase::Pid::gone},
                                           RefusedCase{"NotAGroupLeader", RefusedCase::Pid::not_a_group_leader},
                                           RefusedCase{"StartedBeforeTheRun", RefusedCase::Pid::older_than_the_row},
                                           RefusedCase{"StartedAtOtherTicks", RefusedCase::Pid::other_start_ticks},
                                           RefusedCase{"AnotherOwnersSchedule", RefusedCase::Pid::other_owner}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(RunnerTest, CancelWithoutARunOrAnId) {
  // An unknown schedule is no error but an answer with cancelled false. The id is also accepted
  // under this spelling, besides id and scheduleId.
  EXPECT_EQ(call("cancel_execution", {{"schedule_id", "sched-x"}}).value,
            (Json{{"cancelled", false},
                  {"scheduleId", "sched-x"},
                  {"message", "No running execution found for this schedule"}}));
  // A number is not turned into text; it counts as a missing field.
  EXPECT_EQ(call("cancel_execution", {{"scheduleId", 3}}).text, "Error: Missing required field: scheduleId");
}

}  // namespace
}  // namespace tessary::testing
