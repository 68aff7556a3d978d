// The terminal commands as the router calls them: JSON answers and error texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "app/router.hpp"
#include "app/runtime.hpp"
#include "commands/terminal.hpp"
#include "terminal/session_fixture.hpp"

namespace tessary::commands {
namespace {

// The command functions take no registry argument, so this fixture points them at the manager that
// the base class creates for the test. Sessions opened by a command therefore report to the events
// collector of the same test.
class TerminalCommands : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    use_terminal_registry_for_tests(manager.get());
  }
  // The reverse order of SetUp: the commands let go of the raw pointer before the base class
  // destroys the manager it points to.
  void TearDown() override {
    use_terminal_registry_for_tests(nullptr);
    SessionTest::TearDown();
  }
};

TEST_F(TerminalCommands, SessionLifecycle) {
  auto created = create_terminal_session("/bin/sh", home.home().string(), "build");
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"];
  std::vector<std::string> keys;
  // The keys are collected in iteration order and compared as a vector, so the test pins the order
  // of the fields in the answer as well as their names.
  for (const auto& [key, value] : created->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "shell", "workingDirectory", "status", "createdAt", "shellPid"}));
  EXPECT_EQ((*created)["name"], "build");
  EXPECT_EQ((*created)["status"], "running");
  EXPECT_TRUE((*created)["shellPid"].is_number_unsigned());

  // The shell joins the two quoted parts into one word, xéy, where C3 A9 is the UTF-8 form of é.
  // The echo of the typed line still has quotes between é and y, so the wait below can match
  // nothing but the command's real output.
  EXPECT_EQ(write_to_terminal(id, "echo \"x\xC3\xA9\"'y'\n"), nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(events.wait_for_output(id, "x\xC3\xA9y"));
  // Empty input and a size of 0 by 0 are accepted and answer null like an ordinary call. A caller
  // need not filter them out first.
  EXPECT_EQ(write_to_terminal(id, ""), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(resize_terminal(id, 0, 0), nlohmann::ordered_json(nullptr));

  auto listed = get_terminal_sessions();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["id"], id);
  EXPECT_EQ(detect_session_agent(id), nlohmann::ordered_json(nullptr));

  EXPECT_EQ(close_terminal_session(id), nlohmann::ordered_json(nullptr));
  // Closing is repeatable: the second call finds no such session and still answers null, not the
  // "not found" error that writing gives.
  EXPECT_EQ(close_terminal_session(id), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(get_terminal_sessions(), nlohmann::ordered_json::array());
  // The session has already left the list, but its exit event may arrive later, so the test waits
  // for it.
  EXPECT_TRUE(events.wait_for_exit(id));
}

TEST_F(TerminalCommands, ErrorTextsForUnknownSessions) {
  EXPECT_EQ(write_to_terminal("missing-id", "ls\n").error(), "Session missing-id not found");
  EXPECT_EQ(resize_terminal("missing-id", 80, 24).error(), "Session missing-id not found");
  // Detection differs from writing and resizing here: an unknown id means no agent, which is null
  // and not an error.
  EXPECT_EQ(detect_session_agent("missing-id"), nlohmann::ordered_json(nullptr));
}

// Pids arrive as unsigned 32-bit numbers while the system uses signed ones, where 0 and negative
// values address groups of processes. The cases step over that border: 2147483647 + 1 no longer
// fits a signed pid, and 4294967295 would turn into -1.
TEST(CheckProcessAlive, OnlyTheProcessAskedAbout) {
  EXPECT_EQ(*check_process_alive(static_cast<std::uint32_t>(::getpid())), true);
  EXPECT_EQ(*check_process_alive(0), false) << "0 would address our own process group";
  EXPECT_EQ(*check_process_alive(static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) + 1), false);
  EXPECT_EQ(*check_process_alive(std::numeric_limits<std::uint32_t>::max()), false) << "-1 would address every process";

  // The child leaves through _exit, which skips the exit handlers and buffered output it inherited
  // from the test program. It must be reaped before the check, because a zombie still occupies its
  // pid and would look alive to a signal probe.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(*check_process_alive(static_cast<std::uint32_t>(child)), false) << "reaped";
}

TEST(HostAgentContext, FromTheEnvironment) {
  testing::ScopedEnv agent("AGENT", "codex");
  testing::ScopedEnv ai_agent("AI_AGENT", nullptr);
  // Markers inherited from the environment that runs the tests would otherwise decide the answer,
  // so they are removed before the first check.
  for (const char* marker : {"CRUSH", "CLAUDE_CODE", "CODEX", "GITHUB_COPILOT_CLI", "GEMINI_CLI", "GOOSE_SESSION_ID"}) {
    ::unsetenv(marker);
  }
  EXPECT_EQ(*get_host_agent_context(), nlohmann::ordered_json(nullptr)) << "codex is a binary name, not an id";
  testing::ScopedEnv goose("GOOSE_SESSION_ID", "s-1");
  // An agent recognised by a variable has no process to report: pid is 0, cwd is null and the
  // command is env: followed by the variable's name. Comparing the dumped text fixes the key order
  // too.
  EXPECT_EQ(get_host_agent_context()->dump(),
            R"({"agentId":"goose","agentName":"Goose","pid":0,"command":"env:GOOSE_SESSION_ID","cwd":null})");
}

}  // namespace
}  // namespace tessary::commands

namespace tessary::commands {
namespace {

// The commands as a page reaches them: arguments read by their camelCase keys.
class TerminalCommandsThroughTheRouter : public TerminalCommands {
 protected:
  // The router is built from the runtime, so the runtime has to be declared first: members are
  // constructed in this order and destroyed in reverse.
  app::Runtime runtime{1, 1};
  app::Router router{runtime};
  void SetUp() override {
    TerminalCommands::SetUp();
    app::bind_all_commands(router);
  }
};

TEST_F(TerminalCommandsThroughTheRouter, RoundTrip) {
  auto created = router.call("create_terminal_session", {{"shell", "/bin/sh"}, {"cwd", nullptr}, {"name", "w"}});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["name"], "w");
  // The null cwd given above counts as no folder, and the session then starts in the home folder.
  EXPECT_EQ((*created)["workingDirectory"], home.home().string());
  const std::string id = (*created)["id"];

  EXPECT_EQ(router.call("write_to_terminal", {{"sessionId", id}, {"data", "echo 'via'-router\n"}}),
            app::ReplyValue(nullptr));
  EXPECT_TRUE(events.wait_for_output(id, "via-router"));
  EXPECT_EQ(router.call("write_to_terminal", {{"sessionId", "nope"}, {"data", "x"}}).error(), "Session nope not found");
  // A value of -1 cannot be an unsigned 16-bit column count. The error names the command, the
  // argument and the value, and the session stays usable for the calls that follow.
  auto bad_cols = router.call("resize_terminal", {{"sessionId", id}, {"cols", -1}, {"rows", 24}});
  ASSERT_FALSE(bad_cols);
  EXPECT_EQ(bad_cols.error(),
            "Command `resize_terminal` got an invalid argument `cols`: invalid value: integer `-1`, expected u16");
  EXPECT_EQ(router.call("check_process_alive", {{"pid", 0}}), app::ReplyValue(false));
  EXPECT_EQ(router.call("detect_session_agent", {{"sessionId", id}}), app::ReplyValue(nullptr));
  EXPECT_EQ(router.call("get_terminal_sessions")->size(), 1u);
  EXPECT_EQ(router.call("close_terminal_session", {{"sessionId", id}}), app::ReplyValue(nullptr));
  EXPECT_TRUE(events.wait_for_exit(id));
}

// Variables handed to a new session live in its shell (and what it runs), never on its command
// line: the shell prints them back, and the session stays usable after a child exits.
TEST_F(TerminalCommandsThroughTheRouter, EnvironmentReachesTheShell) {
  // Quotes, a dollar sign and a literal backslash followed by n would all change if a shell
  // evaluated the value on its way in. The test expects the very same characters back.
  const std::string secret = "sk-test 'quoted' $HOME\\n";
  auto created = router.call("create_terminal_session",
                             {{"shell", "/bin/sh"}, {"env", {{"LAUNCH_KEY", secret}, {"_OTHER2", ""}, {"TERM", "dumb"}}}});
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"];
  // The child with exit status 3 runs first, so the printf also shows that the shell survived it.
  // The form ${_OTHER2-unset}, without a colon, falls back only for an unset variable, so the
  // empty field between the bars proves that _OTHER2 exists and is empty.
  ASSERT_TRUE(router.call("write_to_terminal", {{"sessionId", id}, {"data", "sh -c 'exit 3'; printf '<%s|%s|%s>\\n' \"$LAUNCH_KEY\" \"${_OTHER2-unset}\" \"$TERM\"\n"}}));
  EXPECT_TRUE(events.wait_for_output(id, "<" + secret + "||dumb>"));
  (void)router.call("close_terminal_session", {{"sessionId", id}});
  EXPECT_TRUE(events.wait_for_exit(id));
}

TEST_F(TerminalCommandsThroughTheRouter, RefusesVariablesThatAreNotShellNames) {
  struct Case {
    nlohmann::json env;
    std::string reason;
  };
  // A braced name and value pair becomes a JSON object, while the last row builds a real array to
  // reach the type error. The NUL row passes the length 3 because a string made from the bare
  // literal would stop after the a.
  const Case cases[] = {
      {{{"1ST", "x"}}, "`1ST` is not a shell variable name"},
      {{{"A-B", "x"}}, "`A-B` is not a shell variable name"},
      {{{"", "x"}}, "`` is not a shell variable name"},
      {{{"A=B", "x"}}, "`A=B` is not a shell variable name"},
      {{{"OK", 5}}, "the value of `OK` is not a text"},
      {{{"NUL", std::string("a\0b", 3)}}, "the value of `NUL` holds a NUL character"},
      {nlohmann::json::array({"A=1"}), "invalid type: sequence, expected an object of variable names to texts"},
  };
  for (const auto& c : cases) {
    auto refused = router.call("create_terminal_session", {{"shell", "/bin/sh"}, {"env", c.env}});
    ASSERT_FALSE(refused) << c.env.dump();
    EXPECT_EQ(refused.error(), "Command `create_terminal_session` got an invalid argument `env`: " + c.reason);
  }
  // The variables are checked before a session is created, so a refused call leaves no shell
  // behind.
  EXPECT_EQ(router.call("get_terminal_sessions")->size(), 0u) << "nothing was started";
}

}  // namespace
}  // namespace tessary::commands
