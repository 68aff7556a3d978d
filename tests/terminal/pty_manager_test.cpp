// Real shells in real pseudo-terminals, driven through the session registry.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "terminal/session_environment.hpp"
#include "terminal/session_fixture.hpp"

namespace tessary::terminal {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::SessionTest;

// Long enough for a stray second event to show up, short enough to keep the suite quick.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

// The parameter is the path of the shell, so each test below runs once per shell in the list.
class EveryShell : public SessionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryShell, EchoesTypedTextBackIncludingMultiByteCharacters) {
  auto info = open(GetParam(), home.home().string());
  // The terminal echoes the typed line too. The quotes break up the word there, so "roundtrip" can
  // match nothing but the output of the command. The two characters take two and three bytes in
  // UTF-8.
  EXPECT_TRUE(run_and_expect(info.id, "echo 'round'trip-\xC3\xA9\xE6\x97\xA5", "roundtrip-\xC3\xA9\xE6\x97\xA5"))
      << events.output(info.id);
}

TEST_P(EveryShell, ExitSendsOneExitEventWithTheShellsCodeAndKeepsTheSessionListed) {
  auto info = open(GetParam());
  type(info.id, "exit 3\n");
  ASSERT_TRUE(events.wait_for_exit(info.id)) << events.output(info.id);
  // Waiting returns at the first exit event; the pause gives a wrong second one time to arrive
  // before counting.
  settle();
  EXPECT_EQ(events.exits(info.id), std::vector<nlohmann::json>{3});

  auto sessions = manager->get_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].id, info.id);
  EXPECT_EQ(sessions[0].status, "exited");
  EXPECT_EQ(manager->detect_agent(info.id), std::nullopt) << "the pid of an ended shell is not looked at";

  // Closing a session whose shell has already ended removes it from the list but must not announce
  // the exit again.
  manager->close_session(info.id);
  settle();
  EXPECT_EQ(events.exits(info.id).size(), 1u);
  EXPECT_TRUE(manager->get_sessions().empty());
}

TEST_P(EveryShell, CloseEndsTheShellWithOneExitEvent) {
  auto info = open(GetParam());
  // Seeing the output proves that the shell is up and running commands, so the close hits a
  // working shell and not one still starting.
  ASSERT_TRUE(run_and_expect(info.id, "echo 're'ady", "ready"));
  ASSERT_TRUE(info.shell_pid);
  manager->close_session(info.id);
  ASSERT_TRUE(events.wait_for_exit(info.id));
  manager->close_session(info.id);  // a second close does nothing
  settle();
  // The shell's own status: a hang-up exit, or SIGKILL when it outlived the grace period.
  auto exits = events.exits(info.id);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_NE(exits[0], 0);
  EXPECT_TRUE(manager->get_sessions().empty());
  // Signal 0 tests for existence without sending anything. A zombie would still be found, so
  // failure means that the process has also been waited for.
  EXPECT_NE(::kill(static_cast<pid_t>(*info.shell_pid), 0), 0) << "the shell is gone and reaped";
}

// Test names can't contain slashes, so "/bin/zsh" is shown as "zsh".
INSTANTIATE_TEST_SUITE_P(Shells, EveryShell, ::testing::Values("/bin/bash", "/bin/zsh", "/bin/sh"),
                         [](const auto& test_case) { return fs::path(test_case.param).filename().string(); });

TEST_F(SessionTest, ShellKilledBySignalReportsTheSignal) {
  auto info = open("/bin/sh");
  type(info.id, "kill -9 $$\n");
  ASSERT_TRUE(events.wait_for_exit(info.id));
  // A shell killed by a signal is reported the way shells do it, 128 plus the signal number: 137
  // for SIGKILL.
  EXPECT_EQ(events.exits(info.id), std::vector<nlohmann::json>{128 + SIGKILL});
}

// A background job that keeps the terminal open does not keep the session from ending.
TEST_F(SessionTest, ShellExitEndsTheSessionEvenWithABackgroundJobHoldingTheTerminal) {
  auto info = open("/bin/sh");
  // The job inherits the terminal and keeps it open for 30 seconds, so waiting for end of file on
  // the pty would delay the exit event past the 20 seconds the test waits. The colons mark where
  // the pid printed from $! starts and ends.
  type(info.id, "sleep 30 & echo \"bg:$!:\"; exit 4\n");
  ASSERT_TRUE(events.wait_for_exit(info.id)) << events.output(info.id);
  EXPECT_EQ(events.exits(info.id), std::vector<nlohmann::json>{4});

  std::string out = events.output(info.id);
  // Searches from the end because the echoed command line contains "bg:" as well, followed by "$!"
  // and not by a number.
  auto at = out.rfind("bg:");
  ASSERT_NE(at, std::string::npos) << out;
  // Skips the three characters of "bg:"; stoi then stops at the closing colon, so "bg:4321:" gives
  // 4321.
  const pid_t job = std::stoi(out.substr(at + 3));
  EXPECT_EQ(::kill(job, 0), 0) << "the job itself is left alone";
  ::kill(job, SIGKILL);
}

TEST_F(SessionTest, ThirteenthSessionIsRefusedUntilOneIsClosed) {
  std::vector<TerminalSessionInfo> open_sessions;
  for (int i = 0; i < 12; ++i) open_sessions.push_back(open("/bin/sh"));
  // One of the twelve shells ends by itself but is not closed, which separates "ended" from
  // "removed": the limit counts registered sessions, not live shells.
  type(open_sessions[0].id, "exit\n");
  ASSERT_TRUE(events.wait_for_exit(open_sessions[0].id));

  auto refused = manager->create_session("/bin/sh", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Maximum 12 terminal sessions reached") << "an ended shell still counts";
  EXPECT_EQ(manager->get_sessions().size(), 12u);

  manager->close_session(open_sessions[0].id);
  // Removing a single entry frees its place at once, with no other session ending.
  EXPECT_TRUE(manager->create_session("/bin/sh", std::nullopt, std::nullopt));
}

TEST_F(SessionTest, MissingWorkingDirectoryStartsInHomeAndIsReportedAsAsked) {
  const std::string missing = (home.root() / "gone").string();
  auto info = open("/bin/sh", missing);
  EXPECT_EQ(info.working_directory, missing);
  // The echoed input still shows $(pwd) unexpanded, so it can't match. The line end, which the
  // terminal turns into CR LF, pins the end of the path: a subfolder of home would not pass.
  EXPECT_TRUE(run_and_expect(info.id, "echo \"at:$(pwd)\"", "at:" + home.home().string() + "\r\n"));
}

TEST_F(SessionTest, CharacterSplitAcrossReadsArrivesWhole) {
  auto info = open("/bin/sh");
  // The octal bytes 342 202 254 are the euro sign, E2 82 AC. The pause makes its first two bytes
  // arrive in one read and the last in another. Splitting "<end>" with quotes keeps the echoed
  // command from matching too early.
  ASSERT_TRUE(run_and_expect(info.id, "printf '\\342\\202'; sleep 0.3; printf '\\254<e''nd>\\n'", "<end>"));
  bool starts_with_euro = false;
  for (const auto& chunk : events.chunks(info.id)) {
    EXPECT_EQ(chunk.find("\xEF\xBF\xBD"), std::string::npos) << "no broken character";
    // The two early bytes have to be held back and sent with the third, so some event begins with
    // the complete character.
    if (chunk.starts_with("\xE2\x82\xAC<end>")) starts_with_euro = true;
  }
  EXPECT_TRUE(starts_with_euro) << events.output(info.id);
}

// A flood read back to back goes out in events of bounded size, every byte in order, no character
// cut in two (the lines hold characters of two and three bytes).
TEST_F(SessionTest, FloodArrivesWholeInBoundedEvents) {
  auto info = open("/bin/sh");
  // The shell loop runs awk four times for 10000 lines each, which is why the expected numbers
  // restart through i % 10000.
  constexpr int kLines = 40000;
  ASSERT_TRUE(run_and_expect(info.id,
                             "i=0; while [ $i -lt 4 ]; do awk 'BEGIN{for(n=0;n<10000;n++) printf \"%05d \\303\\274 "
                             "\\342\\202\\254 line\\n\", n}'; i=$((i+1)); done; echo '<e''nd>'",
                             "<end>"));
  std::string expected;
  for (int i = 0; i < kLines; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d", i % 10000);
    // Each line is 19 bytes: five digits, three spaces, two and three bytes for the characters,
    // "line" and CR LF. That makes 760000 bytes in all, so with at most 98304 per event the flood
    // needs at least eight events.
    expected += std::string(number) + " \u00fc \u20ac line\r\n";
  }
  const std::string output = events.output(info.id);
  // Searching for the whole text as one piece catches a lost, repeated or swapped part anywhere,
  // and the echoed command in front of it does no harm.
  EXPECT_NE(output.find(expected + "<end>"), std::string::npos) << "the flood arrived with bytes lost or out of order";
  for (const auto& chunk : events.chunks(info.id)) {
    EXPECT_LE(chunk.size(), 96u * 1024) << "one event carries a bounded part of a flood";
    EXPECT_EQ(chunk.find("\xEF\xBF\xBD"), std::string::npos) << "no broken character";
  }
}

TEST_F(SessionTest, DefaultsComeFromTheApplicationsEnvironment) {
  // With no shell given, SHELL decides, and the session is named after the file name of that
  // shell.
  ScopedEnv shell("SHELL", "/bin/sh");
  auto info = manager->create_session(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->shell, "/bin/sh");
  EXPECT_EQ(info->name, "sh");
  EXPECT_EQ(info->working_directory, home.home().string());
  EXPECT_EQ(info->status, "running");
  EXPECT_EQ(info->id.size(), 36u);
  EXPECT_TRUE(info->shell_pid);
  // Position 0 means that the JSON text begins with the id, so the order of the keys is part of
  // what is checked, along with their number below.
  EXPECT_EQ(to_json(*info).dump().find(R"({"id":")"), 0u);
  EXPECT_EQ(nlohmann::ordered_json(to_json(*info)).size(), 7u);

  // An empty string is a given value and not a missing one: the defaults used for nullopt above
  // don't replace it in the reported session.
  auto named = manager->create_session("/bin/sh", "", "");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->name, "") << "an empty name stays empty";
  EXPECT_EQ(named->working_directory, "");
}

TEST_F(SessionTest, ShellThatCannotStartRegistersNothing) {
  struct Case {
    std::string shell;
    std::string error;
  };
  // "/etc" exists but is a directory, so starting it fails with a permission error, while the
  // other two are not found. The reason has to come back through the result, before a session is
  // registered.
  for (const Case& c : {Case{"", "Failed to spawn shell: '': No such file or directory"},
                        Case{"/nonexistent/zsh", "Failed to spawn shell: '/nonexistent/zsh': No such file or directory"},
                        Case{"/etc", "Failed to spawn shell: '/etc': Permission denied"}}) {
    auto info = manager->create_session(c.shell, std::nullopt, std::nullopt);
    ASSERT_FALSE(info) << c.shell;
    EXPECT_EQ(info.error(), c.error);
  }
  EXPECT_TRUE(manager->get_sessions().empty());
}

TEST_F(SessionTest, SessionEnvironmentNamesTheTerminal) {
  ScopedEnv lang("LANG", nullptr);
  ScopedEnv stale_guard("TESSARY_SHELL_INTEGRATION", "1");
  auto info = open("/bin/bash");
  // ${ZDOTDIR-none} prints "none" just when the variable is unset, not when it is empty, so this
  // also shows that a bash session gets no zsh setup. The three locale variables must agree with
  // default_locale().
  EXPECT_TRUE(run_and_expect(info.id,
                             "echo \"env:$TERM,$COLORTERM,$TERM_PROGRAM,$LANG,$LC_ALL,$LC_CTYPE,${ZDOTDIR-none}\"",
                             "env:xterm-256color,truecolor,Tessary," + default_locale() + "," + default_locale() + "," +
                                 default_locale() + ",none\r\n"))
      << events.output(info.id);
}

TEST_F(SessionTest, ZshLoadsTheIntegrationAndThenTheUsersOwnFiles) {
  auto info = open("/bin/zsh");
  // zsh looks for its startup files in ZDOTDIR. By the time commands run it has to point at the
  // user's home again, or later zsh processes would look in the wrong folder.
  EXPECT_TRUE(run_and_expect(info.id, "echo \"zsh:$ZDOTDIR,$TESSARY_ORIG_ZDOTDIR,$TESSARY_SHELL_INTEGRATION\"",
                             "zsh:" + home.home().string() + "," + home.home().string() + ",1\r\n"))
      << events.output(info.id);
}

TEST_F(SessionTest, UnknownSessionIds) {
  // Writing and resizing report an unknown id, while closing and detecting quietly do nothing, so
  // a close that comes late or twice needs no special handling.
  EXPECT_EQ(manager->write_to_session("nope", "x").error(), "Session nope not found");
  EXPECT_EQ(manager->resize_session("nope", 80, 24).error(), "Session nope not found");
  manager->close_session("nope");
  EXPECT_EQ(manager->detect_agent("nope"), std::nullopt);
  EXPECT_TRUE(manager->get_sessions().empty());
}

TEST_F(SessionTest, ResizeReachesTheTerminal) {
  auto info = open("/bin/sh");
  ASSERT_TRUE(manager->resize_session(info.id, 132, 43));
  // resize_session takes columns first, but stty prints rows first, so 132 by 43 reads "43 132".
  EXPECT_TRUE(run_and_expect(info.id, "echo \"size:$(stty size)\"", "size:43 132"));
  // A size of zero is passed on as it is, neither refused nor raised to a minimum.
  ASSERT_TRUE(manager->resize_session(info.id, 0, 0));
  EXPECT_TRUE(run_and_expect(info.id, "echo \"size:$(stty size)\"", "size:0 0"));
}

// A shell that stops reading its input fills the terminal's input buffer; writing more must
// neither block the caller nor the other sessions.
TEST_F(SessionTest, ShellNotReadingItsInputBlocksNobody) {
  auto stuck = open("/bin/sh");
  auto other = open("/bin/sh");
  // Once "sleeping" is printed, the shell goes on to the sleep and reads no more input for a
  // minute.
  ASSERT_TRUE(run_and_expect(stuck.id, "echo 'sle'eping; sleep 60", "sleeping"));

  // Runs on its own thread so that a blocking write shows up as a timeout below. Sixteen blocks of
  // 64 KiB, 1 MiB in total, must all be accepted although the shell reads none of it.
  auto writes = std::async(std::launch::async, [&] {
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i) {
      if (auto written = manager->write_to_session(stuck.id, block); !written) return written.error();
    }
    return std::string("ok");
  });
  ASSERT_EQ(writes.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a write blocked";
  EXPECT_EQ(writes.get(), "ok");
  // The other session is tried while input for the stuck one may still be queued, which shows that
  // the backlog doesn't hold up its traffic.
  EXPECT_TRUE(run_and_expect(other.id, "echo 'ali've", "alive"));

  // The session's I/O thread may have moved part of the queue into the pty meanwhile, so keep
  // writing until the queue is full: it must refuse, never block, within a bounded amount.
  const std::string flood(PtySession::kMaxQueuedInput / 4, 'y');
  // Each write is a quarter of the queue limit. This one and up to eleven more offer three times
  // the limit, enough to fill the queue even if part of it drains into the pty.
  auto refused = manager->write_to_session(stuck.id, flood);
  for (int i = 1; i < 12 && refused; ++i) refused = manager->write_to_session(stuck.id, flood);
  ASSERT_FALSE(refused);
  // The text is that of EAGAIN: a full queue is reported as a temporary condition, and the session
  // can still be closed normally.
  EXPECT_EQ(refused.error(), "Failed to write to PTY: Resource temporarily unavailable");

  manager->close_session(stuck.id);
  EXPECT_TRUE(events.wait_for_exit(stuck.id));
}

TEST_F(SessionTest, WriteOfNothingSucceeds) {
  auto info = open("/bin/sh");
  EXPECT_TRUE(manager->write_to_session(info.id, ""));
}

// A program named like an agent, started from the session's shell, is found with its pid,
// arguments and working directory.
TEST_F(SessionTest, DetectsAnAgentRunningUnderTheShell) {
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  // The link gives the helper program the name of an agent, which is what detection goes by, so no
  // real agent has to be installed.
  fs::create_symlink(TESSARY_TEST_HELPER_BIN, bin / "claude");
  const fs::path project = home.root() / "project";
  fs::create_directories(project);

  auto info = open("/bin/bash", project.string());
  // The shell alone must not count as an agent; this also rules out a match left over from
  // elsewhere.
  EXPECT_EQ(manager->detect_agent(info.id), std::nullopt);
  type(info.id, (bin / "claude").string() + " sleep 30000\n");

  // Declared outside the lambda so that the result of the last successful poll is still there for
  // the checks below.
  std::optional<DetectedAgent> agent;
  // Right after exec the kernel may show the process with its name alone ("[claude]") until its
  // arguments are in place; wait for the arguments.
  ASSERT_TRUE(events.wait_until([&] {
    agent = manager->detect_agent(info.id);
    return agent.has_value() && !agent->command.starts_with('[');
  }));
  EXPECT_EQ(agent->agent_id, "claude-code");
  EXPECT_EQ(agent->agent_name, "Claude Code");
  EXPECT_EQ(agent->command, (bin / "claude").string() + " sleep 30000");
  EXPECT_EQ(agent->cwd, project.string());
  EXPECT_EQ(::kill(static_cast<pid_t>(agent->pid), 0), 0);

  manager->close_session(info.id);
  ASSERT_TRUE(events.wait_for_exit(info.id));
  // The hang-up reaches the foreground job as well.
  EXPECT_TRUE(events.wait_until([&] { return ::kill(static_cast<pid_t>(agent->pid), 0) != 0; }));
}

struct NameCase {
  std::optional<std::string> name;
  std::string shell;
  std::string expected;
};

class SessionName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SessionName, FromTheCallerElseTheShellsFileName) {
  // A given name wins even when empty. Otherwise the last path component is used, so "/usr/bin/"
  // gives "bin", while "/", ".." and an empty path have no file name to offer and give "shell".
  EXPECT_EQ(choose_session_name(GetParam().name, GetParam().shell), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionName,
                         ::testing::Values(NameCase{std::nullopt, "/bin/zsh", "zsh"},
                                           NameCase{std::nullopt, "/usr/local/bin/fish", "fish"},
                                           NameCase{std::nullopt, "/", "shell"},
                                           NameCase{std::nullopt, "/usr/bin/..", "shell"},
                                           NameCase{std::nullopt, "/usr/bin/", "bin"},
                                           NameCase{std::nullopt, "./zsh", "zsh"},
                                           NameCase{std::nullopt, "", "shell"},
                                           NameCase{"work", "/bin/zsh", "work"}, NameCase{"", "/bin/zsh", ""}));

TEST(ZshIntegrationChoice, PlainSuffixTestOnThePath) {
  EXPECT_TRUE(wants_zsh_integration("/bin/zsh"));
  EXPECT_TRUE(wants_zsh_integration("/usr/local/bin/zsh"));
  // The test looks at the last characters of the path and not at the whole file name: "myzsh"
  // passes, "zsh5" does not.
  EXPECT_TRUE(wants_zsh_integration("/opt/myzsh"));
  EXPECT_FALSE(wants_zsh_integration("/bin/bash"));
  EXPECT_FALSE(wants_zsh_integration("sh"));
  EXPECT_FALSE(wants_zsh_integration("/bin/zsh5"));
}

}  // namespace
}  // namespace tessary::terminal
