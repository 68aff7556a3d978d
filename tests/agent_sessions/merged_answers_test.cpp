// The merged answers through the router on small homes: the session list's order and limits, the
// usage summary's days and models, the merged projects and the live cost of a running session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "agent_home.hpp"
#include "agent_tracker/aggregation.hpp"
#include "common/clock.hpp"
#include "support/scoped_env.hpp"

namespace tessary::agent_tracker::testing {
namespace {

using OJson = nlohmann::ordered_json;

// String fields come back without quotes and other values as their JSON text, so a null field
// would show up as "null" in a failed comparison instead of throwing.
std::vector<std::string> field_list(const OJson& list, const char* field) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item[field].is_string() ? item[field].get<std::string>() : item[field].dump());
  return out;
}

// created and updated are pasted into the SQL as they stand, so the caller decides between a
// number, NULL and a quoted text literal. Nothing is escaped: an id with a single quote would
// break the statement.
void opencode_session(const AgentHome& home, const std::string& id, const std::string& created,
                      const std::string& updated) {
  home.opencode_sql("INSERT INTO session VALUES ('" + id + "', 'title " + id + "', 0.5, 10, 20, " + created + ", " +
                    updated + ");");
}

TEST(MergedAnswers, AnEmptyHomeGivesEmptyAnswers) {
  AgentHome home;
  CommandRouter router;
  EXPECT_EQ(router.call("scan_agent_sessions"), "[]");
  // Compared as text, which also pins the order of the fields, the 0.0 of the cost and the empty
  // lists that stand where null might be expected.
  EXPECT_EQ(router.call("get_agent_usage_summary"),
            R"({"totalSessions":0,"totalMessages":0,"totalInputTokens":0,"totalOutputTokens":0,)"
            R"("totalCacheReadTokens":0,"estimatedTotalCostUsd":0.0,"dailyActivity":[],"modelUsage":[]})");
  EXPECT_EQ(router.call("get_tracked_projects"), "[]");
  // The loop ends with "aider", which gets the same null and empty list as the agents before it.
  for (const char* agent : {"claude-code", "codex-cli", "copilot-cli", "gemini-cli", "opencode", "aider"}) {
    EXPECT_EQ(router.call("get_live_agent_cost", {{"agentType", agent}, {"workingDirectory", "/work/app"}}), "null")
        << agent;
    EXPECT_EQ(router.call("scan_agent_sessions", {{"agentType", agent}}), "[]") << agent;
  }
  EXPECT_EQ(router.call("get_live_session_files"), "[]");
  EXPECT_EQ(router.call("get_live_session_timeline", {{"agentType", "claude-code"}, {"workingDirectory", "/w"}}), "[]");
}

// Claude Code c-* at 10:00, Codex x-* and OpenCode o-* around it; the times say where each sorts.
class MixedHome : public ::testing::Test {
 protected:
  // As UTC the numeric times read: x-same ends at 1748772000, 2025-06-01 10:00, and x-started
  // begins at 1748775600, 11:00 that day. A new session added here shifts the expected lists of
  // the tests that use this fixture.
  void SetUp() override {
    home_.claude_log("-work-app", "c-new.jsonl", claude_session("c-new", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"));
    home_.claude_log("-work-app", "c-old.jsonl", claude_session("c-old", "2025-05-01T09:00:00Z", "2025-05-01T10:00:00Z"));
    // The line carries no timestamp, so the session has neither start nor end, yet its cwd still
    // gives it a project to filter by.
    const auto untimed = home_.claude_log(
        "-work-other", "c-untimed.jsonl",
        {R"({"type":"user","sessionId":"c-untimed","cwd":"/work/other","message":{"role":"user","content":"x"}})"});
    // Modification times in the order of activity (the Claude Code reader limits by them).
    AgentHome::age(home_.claude() / "projects" / "-work-app" / "c-new.jsonl", 10);
    AgentHome::age(home_.claude() / "projects" / "-work-app" / "c-old.jsonl", 20);
    AgentHome::age(untimed, 30);
    home_.codex_sql(kThreadsTable);
    // Ends exactly when c-new does: Claude Code comes first.
    home_.codex_thread({.id = "x-same", .created_at = "1748768400", .updated_at = "1748772000"});
    // Only a start: sorts by it.
    home_.codex_thread({.id = "x-started", .created_at = "1748775600", .updated_at = "NULL"});
    home_.codex_thread({.id = "x-untimed", .created_at = "NULL", .updated_at = "NULL"});
    home_.opencode_sql(kOpenCodeSchema);
    // The inner quotes make both times SQL text rather than numbers. 1748700000 is 2025-05-31
    // 14:00 UTC, which puts o-1 between the June sessions and those of 20 May.
    opencode_session(home_, "o-1", "'1748700000'", "'1748700000'");
    // Gemini CLI before Copilot CLI at the same time.
    home_.copilot_session("p-1", "/work/app", "2025-05-20T09:00:00.000Z", "2025-05-20T10:00:00.000Z",
                          {session_start(), user_message("hi"), answer("i-1", 5)});
    // Ends at 10:00 on 20 May like p-1 and is added after it, so g-1 sorting first cannot come
    // from the order of creation here.
    home_.gemini_chat("key-1", "/work/app", "g-1", "2025-05-20T09:30:00Z", "2025-05-20T10:00:00Z");
  }
  AgentHome home_;
  CommandRouter router_;
};

TEST_F(MixedHome, SessionsAreNewestFirstWithEqualTimesInReaderOrderAndUntimedLast) {
  // Traced: x-started 1 June 11:00, c-new and x-same 10:00, o-1 31 May, g-1 and p-1 20 May, c-old
  // 1 May. The two untimed sessions close the list and keep the reader order between them, Claude
  // Code before Codex CLI.
  EXPECT_EQ(field_list(router_.value("scan_agent_sessions"), "id"),
            (std::vector<std::string>{"x-started", "c-new", "x-same", "o-1", "g-1", "p-1", "c-old", "c-untimed",
                                      "x-untimed"}));
}

// Without an agent the limit cuts the finished merged list. With claude-code it goes to the
// reader, and with the other known agents it has no effect, so codex-cli with limit 1 still gives
// three threads and opencode with limit 0 still gives o-1. The name "aider" selects no reader: the
// answer is the merged list, cut to two.
TEST_F(MixedHome, LimitsCutTheMergedListAndOnlyClaudeCodeBeforeTheMerge) {
  struct Case {
    nlohmann::json args;
    std::vector<std::string> ids;
  };
  for (const Case& c : {
           Case{{{"limit", 3}}, {"x-started", "c-new", "x-same"}},
           Case{{{"limit", 0}}, {}},
           // The Claude Code reader alone gives its newest log by modification time.
           Case{{{"agentType", "claude-code"}, {"limit", 1}}, {"c-new"}},
           Case{{{"agentType", "codex-cli"}, {"limit", 1}}, {"x-started", "x-same", "x-untimed"}},
           Case{{{"agentType", "aider"}, {"limit", 2}}, {"x-started", "c-new"}},
           Case{{{"agentType", "opencode"}, {"limit", 0}}, {"o-1"}},
           Case{{{"agentType", "gemini-cli"}, {"limit", 0}}, {"g-1"}},
           Case{{{"agentType", "copilot-cli"}, {"limit", 0}}, {"p-1"}},
       }) {
    // The arguments are printed with a failure, since all the cases share this one line.
    EXPECT_EQ(field_list(router_.value("scan_agent_sessions", c.args), "id"), c.ids) << c.args.dump();
  }
}

// The added log has no cwd. Its folder "-work-app" contains "work", but the folder name does not
// stand in for the project, so the session is dropped although its 11:00 would put it near the
// top.
TEST_F(MixedHome, AProjectFilterDropsClaudeCodeSessionsWithoutProject) {
  home_.claude_log("-work-app", "c-noproject.jsonl",
                   {R"({"type":"user","sessionId":"c-noproject","timestamp":"2025-06-01T11:00:00Z","message":{"role":"user","content":"x"}})"});
  // The filter matches part of a path: "work" finds both /work/app and /work/other. o-1 is absent
  // too, as its row holds no such text.
  EXPECT_EQ(field_list(router_.value("scan_agent_sessions", {{"projectPath", "work"}}), "id"),
            (std::vector<std::string>{"x-started", "c-new", "x-same", "g-1", "p-1", "c-old", "c-untimed", "x-untimed"}));
  // Agent and project filter work together: of the Claude Code logs only the one with cwd
  // /work/other is left.
  EXPECT_EQ(field_list(router_.value("scan_agent_sessions", {{"agentType", "claude-code"}, {"projectPath", "/work/other"}}),
                       "id"),
            (std::vector<std::string>{"c-untimed"}));
}

// A session's activity time is its end, or its start when it has no end. The three sessions cover
// an end only, a start only and neither.
TEST(UsageSummary, SinceKeepsActivityTimesAtOrAfterIt) {
  std::vector<AgentSessionInfo> sessions(3);
  sessions[0].ended_at = 1000;
  sessions[1].started_at = 999;
  sessions[2].id = "untimed";
  // At 999 both timed sessions count, at 1000 the one that started at 999 drops out, and at 1001
  // none is left. The untimed session counts for no bound.
  for (const auto& [since, count] : std::vector<std::pair<std::int64_t, std::uint32_t>>{{999, 2}, {1000, 1}, {1001, 0}}) {
    EXPECT_EQ(summarize_usage(sessions, since).total_sessions, count) << since;
  }
  // With no bound nothing is filtered, so the untimed session counts as well.
  EXPECT_EQ(summarize_usage(sessions, std::nullopt).total_sessions, 3u);
}

TEST(UsageSummary, DaysAreUtcDaysInEveryZoneAndModelsCountCacheReads) {
  // Fourteen hours ahead, 23:30 UTC on 1 March and 00:10 UTC on 2 March both fall on 2 March local
  // time. Grouping by local day would merge sessions a and b. The tzset call that follows makes
  // the C library take up the changed variable.
  tessary::testing::ScopedEnv zone("TZ", "Pacific/Kiritimati");  // UTC+14
  ::tzset();
  AgentHome home;
  home.claude_log("-w", "a.jsonl", claude_session("a", "2025-03-01T23:30:00Z", "2025-03-01T23:40:00Z", "m", {100, 10, 7, 0}));
  home.claude_log("-w", "b.jsonl", claude_session("b", "2025-03-02T00:10:00Z", "2025-03-02T00:20:00Z", "m", {200, 20, 9, 0}));
  // One millisecond before the epoch. A division that rounds toward zero would put it on
  // 1970-01-01, so the day has to be rounded down. The model "M" differs from "m" only in case and
  // must stay a model of its own.
  home.claude_log("-w", "c.jsonl", claude_session("c", "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z", "M", {1, 1, 1, 0}));
  // Only an end: counted in the totals, on no day.
  home.codex_sql(kThreadsTable);
  // The end is 2025-03-02 00:00 UTC, but that day still shows one session below: the day comes
  // from the start alone. The thread names no model, so its 5 tokens appear under "unknown".
  home.codex_thread({.id = "x", .tokens_used = "5", .created_at = "NULL", .updated_at = "1740873600"});
  CommandRouter router;
  const OJson stats = router.value("get_agent_usage_summary");
  EXPECT_EQ(stats["totalSessions"], 4);
  // 100 + 200 + 1 from the logs and 5 from the Codex CLI thread, whose single token count is taken
  // as input.
  EXPECT_EQ(stats["totalInputTokens"], 306);
  // 7 + 9 + 1: cache reads have a total of their own and are not part of the input total.
  EXPECT_EQ(stats["totalCacheReadTokens"], 17);
  // The days ascend, and their tokens are input plus output without cache reads: 100 + 10 = 110
  // for 1 March and 200 + 20 = 220 for 2 March.
  EXPECT_EQ(stats["dailyActivity"].dump(),
            R"([{"date":"1969-12-31","messageCount":2,"sessionCount":1,"tokens":2},)"
            R"({"date":"2025-03-01","messageCount":2,"sessionCount":1,"tokens":110},)"
            R"({"date":"2025-03-02","messageCount":2,"sessionCount":1,"tokens":220}])");
  std::vector<std::string> models;
  for (const auto& model : stats["modelUsage"]) {
    // Each model becomes "name:tokens:sessions", so one comparison covers order, sums and counts.
    models.push_back(model["model"].get<std::string>() + ":" + std::to_string(model["totalTokens"].get<long>()) + ":" +
                     std::to_string(model["sessionCount"].get<int>()));
  }
  // Default prices: M's one output token costs more than the five input tokens of "unknown".
  EXPECT_EQ(models, (std::vector<std::string>{"m:346:2", "M:3:1", "unknown:5:1"}));
}

// Zero days puts the bound at the moment of the call. The dates lie far to either side of it, so
// the result does not hang on the hour the test runs.
TEST(UsageSummary, SinceDaysZeroCountsOnlyWhatIsNotBeforeTheCall) {
  AgentHome home;
  home.claude_log("-w", "past.jsonl", claude_session("past", "2025-03-01T10:00:00Z", "2025-03-01T10:01:00Z"));
  home.claude_log("-w", "future.jsonl", claude_session("future", "2099-03-01T10:00:00Z", "2099-03-01T10:01:00Z"));
  CommandRouter router;
  EXPECT_EQ(router.value("get_agent_usage_summary", {{"sinceDays", 0}})["totalSessions"], 1);
  // 36500 days reach back about a century, far enough to take in the session of 2025 as well.
  EXPECT_EQ(router.value("get_agent_usage_summary", {{"sinceDays", 36500}})["totalSessions"], 2);
  EXPECT_EQ(router.value("get_agent_usage_summary", {{"projectPath", "nowhere"}})["totalSessions"], 0);
}

// Three logs and the threads x1 and x2 share /work/app, which gives the count of 5. x3 has a
// project to itself.
TEST(TrackedProjects, OnePathAcrossAgentsSumsCountsAndKeepsTheLatestActivity) {
  AgentHome home;
  // The file name doubles as the session id, so the three logs are three sessions.
  for (const char* name : {"1.jsonl", "2.jsonl", "3.jsonl"}) {
    AgentHome::age(home.claude_log("-work-app", name, claude_session(name, "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z")),
                   3600);
  }
  home.codex_sql(kThreadsTable);
  // A date far in the future makes this thread the latest activity whatever the files' times are.
  // The database holds seconds and the answer milliseconds, hence 4102444800000.
  home.codex_thread({.id = "x1", .updated_at = "4102444800"});  // 2100-01-01
  home.codex_thread({.id = "x2"});
  // Without an update time the project is still listed, with a lastActivity of null.
  home.codex_thread({.id = "x3", .cwd = "/work/solo", .updated_at = "NULL"});
  CommandRouter router;
  EXPECT_EQ(router.call("get_tracked_projects"),
            R"([{"path":"/work/app","name":"app","sessionCount":5,"lastActivity":4102444800000},)"
            R"({"path":"/work/solo","name":"solo","sessionCount":1,"lastActivity":null}])");
}

class LiveCost : public ::testing::Test {
 protected:
  // When no file is given, the argument is still sent, as an explicit JSON null.
  OJson live(const std::string& agent, const std::string& cwd, const nlohmann::json& file = nullptr) {
    return router_.value("get_live_agent_cost", {{"agentType", agent}, {"workingDirectory", cwd}, {"sessionFile", file}});
  }
  AgentHome home_;
  CommandRouter router_;
};

TEST_F(LiveCost, ClaudeCodeFallsBackToTheNewestRecentLogOfTheDirectory) {
  // Both logs hold the same times inside, so only the modification times set below can tell which
  // one is newer.
  const auto recent = home_.claude_log("-work-app", "recent.jsonl", claude_session("recent", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"));
  const auto given = home_.claude_log("-work-app", "given.jsonl", claude_session("given", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"));
  AgentHome::age(given, 3600);
  AgentHome::age(recent, 10);
  // A named log is used although it is the older one and, at an age of 3600, past the limit that
  // the fallback applies further down.
  EXPECT_EQ(live("claude-code", "/work/app", given.string())["sessionFile"], given.string());
  const auto outside = AgentHome::write(home_.home() / "elsewhere" / "given.jsonl", "");
  // No file, a missing file in the right folder, an existing file outside the logs and a system
  // file: each leads to the fallback instead of an error, and the answer names the log that was
  // really read.
  for (const nlohmann::json& file : {nlohmann::json(), nlohmann::json((given.parent_path() / "gone.jsonl").string()),
                                     nlohmann::json(outside.string()), nlohmann::json("/etc/passwd")}) {
    const OJson cost = live("claude-code", "/work/app", file);
    EXPECT_EQ(cost["sessionFile"], recent.string()) << file;
    EXPECT_EQ(cost["totalInputTokens"], 100);
    EXPECT_EQ(cost["messageCount"], 2);
    EXPECT_TRUE(cost["contextTokens"].is_null());
  }
  // At an age of 301 the log no longer counts as running, and the other one is older still, so the
  // directory has nothing live.
  AgentHome::age(recent, 301);
  EXPECT_TRUE(live("claude-code", "/work/app").is_null());
  EXPECT_TRUE(live("claude-code", "/work/other").is_null());
}

TEST_F(LiveCost, CodexCliReadsTheNewestThreadOfTheDirectory) {
  home_.codex_sql(kThreadsTable);
  // The old and the new thread share this rollout, so its path cannot show which of them was
  // chosen. The start time does.
  const std::string rollout = home_.codex_rollout(
      "r.jsonl", {turn_context("gpt-5"), token_count({1000, 400, 50}, {{"model_context_window", 200000}},
                                                      {{"rate_limits", rate_limits(12.5, 1700000000)}})});
  home_.codex_thread({.id = "old", .tokens_used = "1", .created_at = "100", .rollout_path = rollout});
  // This thread has no rollout, so its figures can come only from its own row.
  home_.codex_thread({.id = "bare", .cwd = "/work/bare", .tokens_used = "1000000", .created_at = "200"});
  home_.codex_thread({.id = "new", .tokens_used = "7", .created_at = "300", .rollout_path = rollout});
  const OJson cost = live("codex-cli", "/work/app");
  EXPECT_EQ(cost["sessionFile"], rollout);
  EXPECT_EQ(cost["modelName"], "gpt-5");
  // The rollout's 1000 input tokens include the 400 cached ones, and the answer splits them into
  // 600 and 400. The row's tokens_used of 7 is not used when the rollout has counts.
  EXPECT_EQ(cost["totalInputTokens"], 600);
  EXPECT_EQ(cost["totalCacheReadTokens"], 400);
  // created_at 300 in seconds becomes 300000 milliseconds, which identifies the thread "new".
  EXPECT_EQ(cost["startedAt"], 300000);
  EXPECT_EQ(cost["rateLimitUsed"], 12.5);
  EXPECT_EQ(cost["rateLimitResetsAt"], 1700000000);
  // The row's million tokens all count as input and are priced at 3.0 although no model is known.
  // What only a rollout could tell stays null, and the message count is 0.
  EXPECT_EQ(live("codex-cli", "/work/bare").dump(),
            R"({"agentType":"codex-cli","sessionFile":null,"modelName":null,"totalInputTokens":1000000,)"
            R"("totalOutputTokens":0,"totalCacheReadTokens":0,"estimatedCostUsd":3.0,"messageCount":0,"startedAt":200000,)"
            R"("contextTokens":null,"contextWindow":null,"rateLimitUsed":null,"rateLimitResetsAt":null,)"
            R"("rateLimitSecondaryUsed":null,"rateLimitSecondaryResetsAt":null})");
  EXPECT_TRUE(live("codex-cli", "/work/none").is_null());
  // tokens_used NULL: the row does not read, so there is nothing live.
  home_.codex_thread({.id = "null-tokens", .cwd = "/work/null", .tokens_used = "NULL", .created_at = "1"});
  EXPECT_TRUE(live("codex-cli", "/work/null").is_null());
}

TEST_F(LiveCost, CodexCliReportsADatabaseItCannotQuery) {
  // The database opens but has no threads table. That must come back as an error, since null would
  // read as "no session is running".
  home_.codex_sql("CREATE TABLE other (x);");
  EXPECT_EQ(router_.call("get_live_agent_cost", {{"agentType", "codex-cli"}, {"workingDirectory", "/w"}}).rfind("error: Query error: ", 0),
            0u);
}

}  // namespace
}  // namespace tessary::agent_tracker::testing
