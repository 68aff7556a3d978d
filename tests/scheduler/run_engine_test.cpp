// The run engine with real shells: exit codes, both streams, lines and the stored cut, working
// directories, environment, the child's starting state, the failure pattern and the record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/output_truncation.hpp"
#include "db/connection.hpp"
#include "scheduler/run_engine.hpp"
#include "scheduler/run_launch.hpp"
#include "scheduler_fixture.hpp"
#include "support/log_capture.hpp"

namespace tessary::scheduler::testing {
namespace {

using Lines = std::vector<std::string>;

// What one command must produce. The exit code is empty when a signal ended the shell. Stored text
// and emitted lines are listed separately because they can differ, as with leading empty lines,
// which are emitted but not stored.
struct ExitCase {
  const char* name;
  std::string command;
  std::string status;
  std::optional<int> exit_code;
  std::string stored_stdout;
  std::string stored_stderr;
  Lines stdout_lines;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// Runs each case under each shell by pointing SHELL at the parameter's path before the test body
// starts.
class RunOutcome : public SchedulerTest,
                   public ::testing::WithParamInterface<std::tuple<std::string, ExitCase>> {
 protected:
  void SetUp() override {
    // The base set-up goes first, so that the parameter's shell is the value in force when the run
    // begins.
    SchedulerTest::SetUp();
    ::setenv("SHELL", std::get<0>(GetParam()).c_str(), 1);
  }
};

TEST_P(RunOutcome, StatusStreamsAndRecord) {
  const ExitCase& c = std::get<1>(GetParam());
  auto schedule = make_schedule(c.command);
  // The trigger and the attempt number are passed in here and must come back unchanged in the row.
  // Attempt 2 would expose a row that simply stored 1.
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 2);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, c.status);
  EXPECT_EQ(run->exit_code, c.exit_code);
  EXPECT_EQ(run->stdout_text, c.stored_stdout);
  EXPECT_EQ(run->stderr_text, c.stored_stderr);
  EXPECT_EQ(recorder_.lines("stdout"), c.stdout_lines);

  // One start and one end event around the lines, and the row as returned.
  auto events = recorder_.events();
  // This must stop the test on failure, because front() and back() on an empty list are undefined.
  // Two events are enough, since a command may print nothing.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name, "schedule-started");
  EXPECT_EQ(events.front().payload["command"], c.command);
  EXPECT_EQ(events.back().name, "schedule-executed");
  EXPECT_EQ(events.back().payload["executionId"], run->id);
  EXPECT_EQ(events.back().payload["status"], c.status);
  auto row = execution_row(run->id);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["status"], c.status);
  EXPECT_EQ((*row)["attempt"], 2);
  EXPECT_EQ((*row)["trigger_source"], "manual");
  EXPECT_EQ((*row)["chain_depth"], 0);
  EXPECT_EQ((*row)["parent_execution_id"], nullptr);
  EXPECT_EQ((*row)["condition_output"], nullptr);
  EXPECT_EQ((*row)["stdout"], c.stored_stdout);
  // A run without an exit code must be stored as NULL, so that death by signal cannot be mistaken
  // for an exit with 0.
  if (c.exit_code) {
    EXPECT_EQ((*row)["exit_code"], *c.exit_code);
  } else {
    EXPECT_EQ((*row)["exit_code"], nullptr);
  }
  EXPECT_EQ((*row)["duration_ms"], run->finished_at - run->started_at);
}

// Two shells and eight commands give 16 tests. A carriage return is dropped only together with a
// line feed, so a final "x\r" keeps it. The byte \377 is not valid UTF-8 and becomes the
// three-byte replacement character in both the lines and the stored text.
INSTANTIATE_TEST_SUITE_P(
    Shells, RunOutcome,
    ::testing::Combine(
        ::testing::Values("/bin/bash", "/usr/bin/zsh"),
        ::testing::Values(
            ExitCase{"both_streams", "echo out; echo err >&2", "success", 0, "out", "err", {"out"}},
            ExitCase{"exit_code_3", "echo bye; exit 3", "failed", 3, "bye", "", {"bye"}},
            ExitCase{"killed_by_signal", "kill -9 $$", "failed", std::nullopt, "", "", {}},
            ExitCase{"crlf_and_empty_lines", "printf 'a\\r\\nb\\n\\nc'", "success", 0, "a\nb\n\nc", "",
                     {"a", "b", "", "c"}},
            ExitCase{"leading_empty_lines", "printf '\\n\\nfirst\\n'", "success", 0, "first", "", {"", "", "first"}},
            ExitCase{"trailing_cr_without_lf", "printf 'x\\r'", "success", 0, "x\r", "", {"x\r"}},
            ExitCase{"stdin_is_dev_null", "cat; echo done", "success", 0, "done", "", {"done"}},
            ExitCase{"invalid_utf8", "printf 'a\\377b\\n'", "success", 0, "a\xEF\xBF\xBD" "b", "",
                     {"a\xEF\xBF\xBD" "b"}})),
    [](const auto& param_info) {
      // Test names may not contain slashes, so only the shell's file name is used, as in
      // "bash_exit_code_3".
      return std::string(std::filesystem::path(std::get<0>(param_info.param)).filename()) + "_" +
             std::get<1>(param_info.param).name;
    });

TEST_F(SchedulerTest, LongOutputIsStoredCutButEmittedWhole) {
  // The first echo ends the line of 70000 characters. "tail" is then a line of its own, which lies
  // past the stored cut but must still be emitted.
  auto schedule = make_schedule("head -c 70000 /dev/zero | tr '\\0' 'x'; echo; echo tail");
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_text, std::string(65536, 'x') + "... (truncated)");
  // The 70000-byte line has no line feed for 65536 bytes: it arrives as two lines.
  EXPECT_EQ(recorder_.lines("stdout"), (Lines{std::string(65536, 'x'), std::string(70000 - 65536, 'x'), "tail"}));
}

TEST_F(SchedulerTest, HundredMegabytesStreamThroughWithBoundedRecord) {
  auto schedule = make_schedule("head -c 100000000 /dev/zero | tr '\\0' 'y'");
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "success");
  EXPECT_EQ(run->stdout_text, std::string(65536, 'y') + "... (truncated)");
  std::size_t total = 0;
  // The output has no line feed, so it arrives in pieces of at most 65536 bytes. Their sizes must
  // add up to every byte written, which shows that the bound on the record drops nothing from the
  // events.
  for (const auto& line : recorder_.lines("stdout")) total += line.size();
  EXPECT_EQ(total, 100000000u);
}

TEST_F(SchedulerTest, ManyLinesGoOutInFewEventsBeforeTheEnd) {
  auto schedule = make_schedule("seq 1 100000; echo oops >&2; echo last");
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  Lines expected;
  for (int i = 1; i <= 100000; ++i) expected.push_back(std::to_string(i));
  expected.push_back("last");
  EXPECT_EQ(recorder_.lines("stdout"), expected);
  // The streams are compared separately because they travel through separate pipes, so the order
  // between a stdout and a stderr line is not fixed.
  EXPECT_EQ(recorder_.lines("stderr"), (Lines{"oops"}));
  // 100002 lines in fewer than 2000 events means more than 50 lines per event on average. A send
  // for each line would fail here.
  EXPECT_LT(recorder_.named("schedule-output").size(), 2000u);
  // Lines still waiting must be sent before the end event, or a listener would get output for a
  // run already reported as over.
  EXPECT_EQ(recorder_.events().back().name, "schedule-executed");
}

TEST_F(SchedulerTest, WorkingDirectories) {
  std::filesystem::create_directories(home() / "projects");
  struct Case {
    std::string working_directory;
    std::filesystem::path expected;
  };
  // An empty directory and "~" both mean the home directory, "~/" is expanded, and an absolute
  // path is used as it is.
  for (const Case& c : {Case{"", home()}, Case{"~", home()}, Case{"~/projects", home() / "projects"},
                        Case{(home() / "projects").string(), home() / "projects"}}) {
    auto schedule = make_schedule("pwd -P");
    schedule.working_directory = c.working_directory;
    auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_text, std::filesystem::canonical(c.expected).string()) << "'" << c.working_directory << "'";
  }
}

TEST_F(SchedulerTest, MissingWorkingDirectoryFailsToStartAndLeavesNoTrace) {
  auto schedule = make_schedule("echo never");
  schedule.working_directory = "~/does-not-exist";
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "Failed to spawn: No such file or directory");
  // The start event may go out only once the child has really started. A failed start gives
  // neither an event nor a row, so the returned error is how the caller learns of it.
  EXPECT_TRUE(recorder_.events().empty());
  auto db = db::lock_database();
  auto count = db->prepare("SELECT COUNT(*) FROM schedule_executions WHERE schedule_id = ?1");
  count->bind(1, schedule.id);
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->column_int(0), 0);
}

TEST_F(SchedulerTest, MissingShellFailsToStart) {
  ::setenv("SHELL", "/nonexistent/shell", 1);
  auto run = execute_schedule(make_schedule("true"), recorder_.sink(), "manual", 1);
  ASSERT_FALSE(run);
  // The message is the same as for a missing directory, because both report the system's text for
  // "not found".
  EXPECT_EQ(run.error(), "Failed to spawn: No such file or directory");
}

TEST_F(SchedulerTest, EnvironmentVariables) {
  struct Case {
    std::optional<std::string> env_vars;
    std::string expected;
  };
  ::unsetenv("LANG");
  // LANG is unset first, so a run gets this default unless its own variables set LANG.
  const std::string lang = default_run_locale();
  // Variables are taken all or none: a value that is not a string, or a name containing "=", also
  // discards the valid GREETING beside it. Text that is not a JSON object counts as no variables,
  // and the run still goes ahead. Two unset variables leave just the two spaces before the locale.
  for (const Case& c : {
           Case{R"({"GREETING":"hello","TARGET":"world"})", "hello world " + lang},
           Case{R"({"GREETING":"hello","TARGET":2})", "  " + lang},
           Case{R"({"GREETING":"hi","LANG":"C"})", "hi  C"},
           Case{"not json", "  " + lang},
           Case{R"(["GREETING"])", "  " + lang},
           Case{R"({"BAD=NAME":"x","GREETING":"hi"})", "  " + lang},
           Case{std::nullopt, "  " + lang},
       }) {
    // The double quotes keep the spaces around unset variables; without them the shell would drop
    // the leading blanks and the comparison would fail.
    auto schedule = make_schedule("echo \"$GREETING $TARGET $LANG\"");
    schedule.env_vars = c.env_vars;
    auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_text, c.expected) << c.env_vars.value_or("(none)");
  }
  EXPECT_TRUE(lang == "en_US.UTF-8" || lang == "C.UTF-8");
}

TEST_F(SchedulerTest, WithoutShellVariableTheAccountShellRuns) {
  ::unsetenv("SHELL");
  // With a command string and no further arguments, $0 is the name the shell was started with, so
  // the output shows which shell ran.
  auto run = execute_schedule(make_schedule("echo $0"), recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_text, login_shell());
  // Without this, the comparison above would also hold if both sides were empty.
  EXPECT_FALSE(run->stdout_text->empty());
}

TEST_F(SchedulerTest, ChildStartsWithDefaultSignalsOwnGroupAndNoStrayDescriptors) {
  // The test process ignores SIGTERM and holds a descriptor without close-on-exec; the child
  // must see neither.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &previous);
  const int stray = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the child's own standard streams, so a stray descriptor with such a number
  // would exist in the child and prove nothing.
  ASSERT_GE(stray, 3);

  // The script prints three lines: whether the descriptor leaked, the shell's pid and group, and
  // the helper's group. It then sends SIGTERM to itself; if the ignored signal had been inherited,
  // "survived" would be a fourth line.
  auto schedule = make_schedule("test -e /proc/$$/fd/" + std::to_string(stray) +
                                " && echo leaked || echo clean; echo \"$$ $(ps -o pgid= -p $$)\"; " + helper() +
                                " print-pgid; kill -TERM $$; echo survived");
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ::close(stray);
  ::sigaction(SIGTERM, &previous, nullptr);

  // The result is checked only after the signal handling is restored, so a failed check here
  // cannot leave SIGTERM ignored for later tests.
  ASSERT_TRUE(run) << run.error();
  auto lines = recorder_.lines("stdout");
  ASSERT_EQ(lines.size(), 3u) << run->stdout_text.value_or("");
  EXPECT_EQ(lines[0], "clean");
  // The shell leads its group; the helper below it is in the same group; not ours.
  std::istringstream ids(lines[1]);
  long shell_pid = 0, shell_group = 0;
  ids >> shell_pid >> shell_group;
  EXPECT_EQ(shell_pid, shell_group);
  EXPECT_EQ(std::stol(lines[2]), shell_group);
  // A group apart from the test's own means that a signal sent to the run's group does not reach
  // the process that started it.
  EXPECT_NE(shell_group, static_cast<long>(::getpgrp()));
  // SIGTERM ended the shell: the default disposition, not the inherited "ignore".
  EXPECT_EQ(run->status, "failed");
  EXPECT_EQ(run->exit_code, std::nullopt);
}

TEST_F(SchedulerTest, GrandchildHoldingThePipesDoesNotHoldTheRun) {
  // The background sleep inherits the output pipes and keeps them open after the shell exits. A
  // run that waited for end of file would take 30 seconds, which the limit of 10 below would
  // catch. The echoed pid doubles as the group id for the clean-up.
  auto schedule = make_schedule("echo $$; sleep 30 &");
  const auto before = std::chrono::steady_clock::now();
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(run) << run.error();
  const pid_t group = static_cast<pid_t>(std::stol(*run->stdout_text));
  ::kill(-group, SIGKILL);  // the backgrounded sleep must not outlive the test
  EXPECT_EQ(run->status, "success");
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_LT(took, std::chrono::seconds(10));
}

// One text and pattern with the expected answer; is_regex chooses between a plain search and a
// regular expression.
struct PatternCase {
  const char* name;
  std::string text;
  std::string pattern;
  bool is_regex;
  bool matches;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class FailurePattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FailurePattern, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(output_matches_failure_pattern(c.text, c.pattern, c.is_regex), c.matches);
}

// A plain search ignores case beyond ASCII too, as \xC3\x89 and \xC3\xA9 show, and takes a dot
// literally. A regular expression keeps case unless it says (?i). The pattern "(" does not compile
// and counts as no match: it does not fall back to a plain search, which would have found it.
INSTANTIATE_TEST_SUITE_P(
    Table, FailurePattern,
    ::testing::Values(PatternCase{"plain_ignores_case", "all good\nan error here", "ERROR", false, true},
                      PatternCase{"plain_unicode_case", "\xC3\x89" "CHEC", "\xC3\xA9" "chec", false, true},
                      PatternCase{"plain_absent", "fine\n", "error", false, false},
                      PatternCase{"plain_is_not_a_regex", "a.c", "a.c", false, true},
                      PatternCase{"plain_dot_literal", "abc", "a.c", false, false},
                      PatternCase{"regex_keeps_case", "ERROR", "err.r", true, false},
                      PatternCase{"regex_flag_turns_case_off", "ERROR", "(?i)err.r", true, true},
                      PatternCase{"regex_spans_streams", "out\nerr", "out\\nerr", true, true},
                      PatternCase{"regex_that_does_not_compile", "(", "(", true, false}));

TEST_F(SchedulerTest, FailurePatternTurnsOnlySuccessIntoFailure) {
  auto schedule = make_schedule("echo 'warning: disk nearly full'; exit 0");
  schedule.failure_pattern = "WARNING";
  tessary::testing::LogCapture log;
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "failed");
  // Only the status is overridden; the exit code still tells what the command itself returned.
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_TRUE(log.contains("Schedule '" + schedule.name + "' output matched failure pattern, overriding status to failed"));

  schedule.failure_pattern_is_regex = true;
  // A pattern that cannot compile must not fail the run, so the same command now ends in success.
  schedule.failure_pattern = "(";
  run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "success");
}

TEST_F(SchedulerTest, FailedInsertIsLoggedAndTheRecordStillReturnedAndAnnounced) {
  ScheduledCommand schedule = make_schedule("echo hi");
  schedule.id = "sched-not-in-the-table";  // the execution row's reference fails
  tessary::testing::LogCapture log;
  auto run = execute_schedule(schedule, recorder_.sink(), "manual", 1);
  // A failed insert is not an error of the run: the command did execute, so the caller still gets
  // its record and listeners still get the end event.
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, "success");
  EXPECT_TRUE(log.contains("Failed to insert schedule execution: FOREIGN KEY constraint failed"));
  EXPECT_EQ(recorder_.named("schedule-executed").size(), 1u);
  EXPECT_FALSE(execution_row(run->id));
}

TEST_F(SchedulerTest, ChainedRunCarriesParentAndDepth) {
  auto schedule = make_schedule("true");
  // Parent and depth are parameters of this inner call. Runs started through execute_schedule are
  // stored with no parent and depth 0, as StatusStreamsAndRecord checks.
  auto run = execute_schedule_inner(schedule, recorder_.sink(), "chain", 1, std::string("exec-parent"), 3);
  ASSERT_TRUE(run) << run.error();
  auto row = execution_row(run->id);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["trigger_source"], "chain");
  EXPECT_EQ((*row)["parent_execution_id"], "exec-parent");
  EXPECT_EQ((*row)["chain_depth"], 3);
}

}  // namespace
}  // namespace tessary::scheduler::testing
