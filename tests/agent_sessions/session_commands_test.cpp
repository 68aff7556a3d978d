// The session commands through the router: the routing of a locator to its reader and the checks
// that refuse locators naming no agent's session, Claude Code's statistics file, session names.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "agent_home.hpp"
#include "db/connection.hpp"

namespace tessary::agent_tracker::testing {
namespace {

using OJson = nlohmann::ordered_json;

// A Codex CLI home whose rollout is listed by "state_6.sqlite" while an older "state_5.sqlite"
// lies beside it naming other threads.
class Routing : public ::testing::Test {
 protected:
  // Both state databases name the same rollout under different thread ids, so the id in an answer
  // shows which database was asked.
  void SetUp() override {
    rollout_ = home_.codex_rollout("rollout-1.jsonl",
                                   {turn_context("gpt-5-codex"), item_created("user", {{"input_text", "fix it"}}),
                                    response_function_call("shell"), token_count({300, 100, 40})});
    home_.codex_sql(kThreadsTable);
    home_.codex_thread({.id = "t-6", .rollout_path = rollout_});
    home_.codex_sql(kThreadsTable, "state_5.sqlite");
    home_.codex_thread({.id = "t-5", .rollout_path = rollout_}, "state_5.sqlite");
    claude_log_ = home_.claude_log("-work-app", "s-1.jsonl",
                                   claude_session("s-1", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"));
    home_.opencode_sql(kOpenCodeSchema);
    home_.opencode_sql("INSERT INTO session VALUES ('o-1', 'title', 0.5, 10, 20, '1748700000', '1748700000');");
    copilot_events_ = home_.copilot_session("p-1", "/work/app", "2025-05-20T09:00:00.000Z", "2025-05-20T10:00:00.000Z",
                                            {session_start(), user_message("hi"), tool_start("bash"), answer("i-1", 5)});
    gemini_chat_ = home_.gemini_chat("key-1", "/work/app", "g-1", "2025-05-20T09:30:00Z", "2025-05-20T10:00:00Z");
  }

  // An error comes back as its whole text. A failing comparison then shows the message, and the
  // error cases can use the same helper.
  std::string detail_id(const std::string& command, const std::string& locator) {
    const std::string answer = router_.call(command, {{"sessionFile", locator}});
    if (answer.starts_with("error: ")) return answer;
    return OJson::parse(answer)["info"]["id"].get<std::string>();
  }

  AgentHome home_;
  CommandRouter router_;
  std::string rollout_;
  fs::path claude_log_, copilot_events_, gemini_chat_;
};

TEST_F(Routing, EachLocatorReachesTheReaderThatMadeIt) {
  for (const char* command : {"get_agent_session_detail", "get_enriched_session_detail"}) {
    // The path alone does not carry the thread id: it is looked up in the database, and "t-6"
    // rather than "t-5" shows that state_6.sqlite was the one used.
    EXPECT_EQ(detail_id(command, rollout_), "t-6") << command;
    EXPECT_EQ(detail_id(command, "codex://t-6"), "t-6") << command;
    EXPECT_EQ(detail_id(command, "opencode://o-1"), "o-1") << command;
    EXPECT_EQ(detail_id(command, claude_log_.string()), "s-1") << command;
    EXPECT_EQ(detail_id(command, copilot_events_.string()), "p-1") << command;
    EXPECT_EQ(detail_id(command, gemini_chat_.string()), "g-1") << command;
    // Ids are only ever bound as SQL parameters, never read as files.
    EXPECT_EQ(detail_id(command, "codex://../../etc/passwd").rfind("error: Thread not found: ", 0), 0u) << command;
  }
  const OJson enriched = router_.value("get_enriched_session_detail", {{"sessionFile", rollout_}});
  // The single shell call in the rollout gives one entry with a count of 1.
  EXPECT_EQ(enriched["toolUsage"].dump(), R"([{"toolName":"shell","count":1}])");
  const OJson opencode = router_.value("get_enriched_session_detail", {{"sessionFile", "opencode://o-1"}});
  // OpenCode sessions get the complete set of fields with zeros and empty lists, so a consumer
  // finds the same shape for every agent.
  EXPECT_EQ(opencode["impact"].dump(), R"({"filesChanged":0,"linesAdded":0,"linesRemoved":0,"filesList":[]})");
  // Three empty lists dumped one after another give "[][][]".
  EXPECT_EQ(opencode["subagents"].dump() + opencode["toolUsage"].dump() + opencode["timeline"].dump(), "[][][]");
  const OJson copilot = router_.value("get_enriched_session_detail", {{"sessionFile", copilot_events_.string()}});
  EXPECT_EQ(copilot["toolUsage"].dump(), R"([{"toolName":"bash","count":1}])");
  const OJson gemini = router_.value("get_enriched_session_detail", {{"sessionFile", gemini_chat_.string()}});
  EXPECT_EQ(gemini["messages"].size(), 2u);
  EXPECT_EQ(gemini["toolUsage"].dump() + gemini["timeline"].dump(), "[][]");
  const OJson claude = router_.value("get_enriched_session_detail", {{"sessionFile", claude_log_.string()}});
  // The answer repeats the locator it was asked with, so it can be used for the next call.
  EXPECT_EQ(claude["info"]["sessionFile"], claude_log_.string());
  EXPECT_EQ(claude["messages"].size(), 2u);
}

// The rollout exists on disk, but no thread row names it. The answer is Codex CLI's own "not
// found" and not the refusal of the Claude Code reader.
TEST_F(Routing, ARolloutPathUnknownToTheDatabaseIsNotFound) {
  const std::string other = home_.codex_rollout("other.jsonl", {turn_context("gpt-5")});
  for (const char* command : {"get_agent_session_detail", "get_enriched_session_detail"}) {
    EXPECT_EQ(router_.call(command, {{"sessionFile", other}}).rfind("error: Thread not found: ", 0), 0u) << command;
  }
}

TEST_F(Routing, LocatorsOfNoAgentAreRefusedBeforeAnythingIsRead) {
  // With both databases gone, a rollout path has no thread list to be looked up in, which the last
  // case below needs.
  fs::remove(home_.codex() / "state_6.sqlite");
  fs::remove(home_.codex() / "state_5.sqlite");
  // The content is a real first line of a Claude Code log, so the refusal can only be due to where
  // the file lies.
  const fs::path outside = AgentHome::write(home_.home() / "notes" / "x.jsonl", claude_session("x", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z")[0] + "\n");
  const fs::path copilot = AgentHome::write(home_.home() / ".copilot" / "history" / "x.jsonl", "");
  const std::string refused = "error: Not a Claude Code session log: ";
  // An empty second member means that both detail commands give the same refusal.
  struct Case {
    std::string locator;
    std::string enriched;  // the enriched detail's answer where it differs
  };
  // The third case starts inside the projects folder but climbs out through ".." to the notes file
  // of the second, so comparing the beginning of the path is not enough. The fourth lies in the
  // right folder but does not exist.
  for (const Case& c : {
           Case{"/etc/passwd", ""},
           Case{outside.string(), ""},
           Case{(home_.claude() / "projects" / ".." / ".." / "notes" / "x.jsonl").string(), ""},
           Case{(home_.claude() / "projects" / "-work-app" / "gone.jsonl").string(), ""},
           // ".copilot/" without "session-state" is no Copilot CLI session.
           Case{copilot.string(), ""},
           // A Codex rollout path when Codex CLI has no state database.
           Case{rollout_, "error: Codex CLI DB not found"},
       }) {
    // The refusal repeats the locator exactly as it was given, with any ".." still in it.
    EXPECT_EQ(router_.call("get_agent_session_detail", {{"sessionFile", c.locator}}), refused + c.locator);
    // For the rollout path the two detail commands differ: the enriched one reports the absent
    // Codex CLI database, the plain one ends at the Claude Code refusal.
    EXPECT_EQ(router_.call("get_enriched_session_detail", {{"sessionFile", c.locator}}),
              c.enriched.empty() ? refused + c.locator : c.enriched);
    EXPECT_EQ(router_.call("get_session_timeline", {{"sessionFile", c.locator}}), refused + c.locator);
  }
  // A log that belongs to Claude Code passes the same check and gives an empty list, so "nothing
  // to show" and "refused" remain different answers.
  EXPECT_EQ(router_.call("get_session_timeline", {{"sessionFile", claude_log_.string()}}), "[]");
}

// Paths that look like another agent's go through that reader's own check.
TEST_F(Routing, CopilotAndGeminiLocatorsAreCheckedByTheirReaders) {
  // Inside the Gemini CLI folder, but a settings file and not a chat.
  const fs::path settings = AgentHome::write(home_.gemini() / "settings.json", "{}");
  // The path has the full shape of a Copilot CLI session but lies under a folder "x" and not in
  // the agent's own home.
  const fs::path stray = AgentHome::write(home_.home() / "x" / ".copilot" / "session-state" / "p-1" / "events.jsonl", "");
  for (const fs::path& locator : {settings, stray, fs::path("/tmp/.gemini/../etc/passwd")}) {
    for (const char* command : {"get_agent_session_detail", "get_enriched_session_detail"}) {
      const std::string refused = router_.call(command, {{"sessionFile", locator.string()}});
      EXPECT_TRUE(refused.starts_with("error: ")) << command << " " << locator << ": " << refused;
      // The wording of each reader is left open. That it is not Claude Code's shows that the path
      // went to another reader and did not fall through to the last one.
      EXPECT_EQ(refused.find("Not a Claude Code session log"), std::string::npos) << refused;
    }
  }
}

TEST(SessionCommands, ArgumentsAreCheckedBeforeAnyWork) {
  AgentHome home;
  CommandRouter router;
  // The call leaves out sessionFile, which the command requires.
  EXPECT_EQ(router.call("get_agent_session_detail").rfind("error: ", 0), 0u);
  EXPECT_EQ(router.call("scan_agent_sessions", {{"limit", -1}}).rfind("error: ", 0), 0u);
  // One element of the wrong type refuses the whole list, and the valid pid beside it is not
  // answered on its own.
  EXPECT_EQ(router.call("map_pids_to_session_files", {{"pids", {1, "x"}}}).rfind("error: ", 0), 0u);
  // An empty list is valid input and gives an empty object, not an error.
  EXPECT_EQ(router.call("map_pids_to_session_files", {{"pids", nlohmann::json::array()}}), "{}");
}

TEST(SessionCommands, LiveTimelineIsOnlyClaudeCodes) {
  AgentHome home;
  // A user line followed by an answer with one tool call. Only the tool call becomes a timeline
  // entry, hence the size of 1 below.
  home.claude_log("-work-app", "s.jsonl",
                  {user_line("go"), assistant_line("claude-sonnet-4", {1, 1, 0, 0},
                                                   json::array({tool_use("Bash", {{"command", "ls"}})}), "m1", "r1")});
  CommandRouter router;
  const OJson timeline =
      router.value("get_live_session_timeline", {{"agentType", "claude-code"}, {"workingDirectory", "/work/app"}});
  ASSERT_EQ(timeline.size(), 1u);
  EXPECT_EQ(timeline[0]["toolName"], "Bash");
  // The directory has a live Claude Code log, yet another agent type gets an empty list instead of
  // that log's entries.
  EXPECT_EQ(router.call("get_live_session_timeline", {{"agentType", "codex-cli"}, {"workingDirectory", "/work/app"}}), "[]");
  const OJson files = router.value("get_live_session_files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["projectPath"], "/work/app");
}

TEST(StatsCache, TheNewerFileNameIsPreferredAndPassedThroughUnread) {
  AgentHome home;
  CommandRouter router;
  EXPECT_EQ(router.call("get_agent_stats_cache"), "error: Stats cache file not found");
  // The keys stand out of alphabetical order on purpose: a plain nlohmann::json object would sort
  // them and answer with "a" first.
  AgentHome::write(home.claude() / "stats-cache.json", R"({"b":1,"a":[true,null]})");
  EXPECT_EQ(router.call("get_agent_stats_cache"), R"({"b":1,"a":[true,null]})");
  // Both files exist from here on and statsig-cache.json wins. Its content is a bare string, so
  // any JSON value passes and not only an object.
  AgentHome::write(home.claude() / "statsig-cache.json", R"("just text")");
  EXPECT_EQ(router.call("get_agent_stats_cache"), R"("just text")");
  // A broken preferred file is reported. The older file is still there and readable, but it does
  // not step in.
  AgentHome::write(home.claude() / "statsig-cache.json", R"({"a":)");
  EXPECT_EQ(router.call("get_agent_stats_cache").rfind("error: Failed to parse stats cache: [json.exception.parse_error", 0), 0u);
  fs::remove(home.claude() / "statsig-cache.json");
  // A directory under the preferred name exists but cannot be read as a file, which gives the read
  // error, again without a turn to stats-cache.json.
  fs::create_directory(home.claude() / "statsig-cache.json");
  EXPECT_EQ(router.call("get_agent_stats_cache").rfind("error: Failed to read stats cache: ", 0), 0u);
}

TEST(SessionNames, NamesAreTrimmedAndABlankNameDeletes) {
  AgentHome home;
  // The names are kept in the application's database and not in an agent's files, so it has to be
  // set up before the first command.
  ASSERT_TRUE(db::init_database());
  CommandRouter router;
  EXPECT_EQ(router.call("get_session_names"), "{}");
  // Only the ends are trimmed, and the space between the two words stays.
  EXPECT_EQ(router.call("set_session_name", {{"sessionId", "s-1"}, {"name", "  first name \n"}}), "null");
  EXPECT_EQ(router.call("set_session_name", {{"sessionId", "s-2"}, {"name", "two"}}), "null");
  EXPECT_EQ(router.call("get_session_names"), R"({"s-1":"first name","s-2":"two"})");
  // Naming a session again replaces its name, so s-2 appears once in the last listing.
  EXPECT_EQ(router.call("set_session_name", {{"sessionId", "s-2"}, {"name", "renamed"}}), "null");
  // The name is trimmed before it is judged, so one made of spaces and a tab counts as blank and
  // removes the entry.
  EXPECT_EQ(router.call("set_session_name", {{"sessionId", "s-1"}, {"name", " \t "}}), "null");
  // Deleting the name of a session that never had one answers null like any other deletion.
  EXPECT_EQ(router.call("set_session_name", {{"sessionId", "never-named"}, {"name", ""}}), "null");
  EXPECT_EQ(router.call("get_session_names"), R"({"s-2":"renamed"})");
  {
    // The braces end the life of the database handle before the router needs the database again.
    auto db = db::lock_database();
    // Without the table the query, the insert and the delete all fail, and each command has its
    // own message for it.
    ASSERT_TRUE(db->exec("DROP TABLE session_names"));
  }
  EXPECT_EQ(router.call("get_session_names").rfind("error: Failed to query session_names: no such table", 0), 0u);
  EXPECT_EQ(router.call("set_session_name", {{"sessionId", "s"}, {"name", "n"}}).rfind("error: Failed to set session name: ", 0), 0u);
  EXPECT_EQ(router.call("set_session_name", {{"sessionId", "s"}, {"name", ""}}).rfind("error: Failed to delete session name: ", 0), 0u);
}

// Work on the blocking pool that fails (here memory runs out on two logs whose one line never
// ends, read by two threads) answers "Task join error: ..." instead of ending the program. Run in
// a child process whose address space is capped.
TEST(FailingWork, AnswersTaskJoinError) {
  AgentHome home;
  for (const char* name : {"a.jsonl", "b.jsonl"}) {
    // The log is created without lines to get its path, then overwritten with the start of a JSON
    // string that is never closed.
    const fs::path log = home.claude_log("-work-app", name, {});
    AgentHome::write(log, R"({"type":"user","message":")");
    // Growing the file leaves a sparse hole, so 256 MiB of line length costs hardly any disk
    // space.
    fs::resize_file(log, 256ULL << 20);  // a hole of zeros, no line feed
  }
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // An address space limit holds for the whole process. Set in the test program itself, it would
  // hit the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    long pages = 0;
    // The first number in statm is the size of the whole address space in pages, read in the child
    // so that it matches the process being capped.
    std::ifstream("/proc/self/statm") >> pages;
    // What is in use now plus 192 MiB: room for ordinary work, but less than a single 256 MiB line
    // needs.
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (192ULL << 20);
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_AS, &limit);
    // The router is made only here, after the fork, because a forked child has just the thread
    // that called fork and no worker of its parent.
    const std::string answer = CommandRouter().call("scan_agent_sessions", {{"agentType", "claude-code"}});
    (void)!::write(pipe_ends[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string answer;
  char chunk[4096];
  // The parent has closed its own writing end, otherwise this loop would never see the end of the
  // data. It reads before waiting, so the child cannot hang on a full pipe.
  for (ssize_t got; (got = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exception that escaped a worker thread would end the child by a signal, and the exit status
  // tells that apart from a normal end.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended by signal " << WTERMSIG(status);
  // The answer itself is compared too, since a child that wrote nothing would also exit with
  // status 0.
  EXPECT_EQ(answer.rfind("error: Task join error: ", 0), 0u) << answer;
}

}  // namespace
}  // namespace tessary::agent_tracker::testing
