// The Codex CLI reader over real state databases made with the sqlite3 tool: which database is
// read, the thread rows and their columns, summaries and prompts, tokens and model from the
// rollouts, projects, one thread's detail and enrichment, and the lookup by rollout path.
#include <gtest/gtest.h>

#include "agent_tracker/codex_cli.hpp"
#include "codex_history.hpp"

namespace tessary::agent_tracker {
namespace {

using namespace testing;
namespace codex = codex_cli;

// Order is kept, so comparing the result with a vector checks both which sessions came back and
// how they were sorted.
std::vector<std::string> ids(const std::vector<AgentSessionInfo>& sessions) {
  std::vector<std::string> out;
  for (const auto& session : sessions) out.push_back(session.id);
  return out;
}

// Says which database files exist and which ids the listing must then return. With both present,
// state 5 is ignored altogether and its rows are not merged in. A home with state 6 alone is what
// the other tests get from the default file name.
struct DatabaseCase {
  bool state_5, state_6;
  std::vector<std::string> listed;
};

class CodexDatabaseChoice : public ::testing::TestWithParam<DatabaseCase> {};

TEST_P(CodexDatabaseChoice, ReadsStateSixElseStateFive) {
  CodexHome home;
  // The id of each row names the file it was put in, so the listed ids show which database was
  // read.
  if (GetParam().state_5) {
    home.create_threads_table("state_5.sqlite");
    home.insert({.id = "from-5"}, "state_5.sqlite");
  }
  if (GetParam().state_6) {
    home.create_threads_table();
    home.insert({.id = "from-6"});
  }
  auto sessions = codex::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  EXPECT_EQ(ids(*sessions), GetParam().listed);
  auto projects = codex::get_tracked_projects_impl(home.base());
  ASSERT_TRUE(projects) << projects.error();
  // An inserted row takes the default working directory of ThreadRow, so one listed thread also
  // means one project, and the two counts must agree.
  EXPECT_EQ(projects->size(), GetParam().listed.size());
  // With no database at all, the listing and the projects are successful and empty. Detail and
  // enrichment ask for one given thread and so must report an error instead.
  if (GetParam().listed.empty()) {
    EXPECT_EQ(codex::find_codex_db(home.base()), std::nullopt);
    EXPECT_EQ(codex::parse_session_detail(home.base(), "x").error(), "Codex CLI database not found");
    EXPECT_EQ(codex::enrich_session(home.base(), "x").error(), "Codex CLI database not found");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CodexDatabaseChoice,
                         ::testing::Values(DatabaseCase{false, false, {}}, DatabaseCase{true, false, {"from-5"}},
                                           DatabaseCase{true, true, {"from-6"}}));

TEST(CodexCli, ListsAThreadWithItsRolloutTotals) {
  CodexHome home;
  home.create_threads_table();
  // Each triple is input, cached input and output since the start of the session, so the events
  // must not be added up. The last one gives 400 - 100 = 300 input, 100 cache read and 30 output.
  const std::string rollout = home.write_rollout(
      "r1.jsonl", {turn_context("gpt-5-codex"), token_count({100, 0, 10}), token_count({250, 50, 20}),
                   token_count({400, 100, 30})});
  // The column value 999 is there to be ignored, since the rollout has totals of its own. The
  // trailing slash of cwd must stay in project_path but not reach project_name.
  home.insert({.id = "t-1", .cwd = "/work/app/", .title = "Title", .first_user_message = "Fix the tests",
               .tokens_used = "999", .rollout_path = rollout});
  auto sessions = codex::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 1u);
  const AgentSessionInfo& s = (*sessions)[0];
  EXPECT_EQ(s.id, "t-1");
  EXPECT_EQ(s.agent_type, "codex-cli");
  EXPECT_EQ(s.project_path, "/work/app/");
  EXPECT_EQ(s.project_name, "app");
  EXPECT_EQ(s.session_file, rollout);
  EXPECT_EQ(s.model_name, "gpt-5-codex");
  // The last event's running totals; input net of cached input.
  EXPECT_EQ(s.total_input_tokens, 300u);
  EXPECT_EQ(s.total_output_tokens, 30u);
  EXPECT_EQ(s.total_cache_read_tokens, 100u);
  EXPECT_EQ(s.total_cache_creation_tokens, 0u);
  // Prices are per million tokens: 600 for input, 240 for output and 50 for cached input make 890
  // / 1e6 = 0.00089. Cached input is charged at its own rate and not a second time as input.
  EXPECT_NEAR(s.estimated_cost_usd, (2.0 * 300 + 8.0 * 30 + 0.5 * 100) / 1e6, 1e-12);
  // The listing leaves the message count at 0 and the last prompt null, although this rollout
  // holds three token events. The detail of a thread is where such events become messages.
  EXPECT_EQ(s.message_count, 0u);
  // The row holds seconds and the session milliseconds: created_at 1748772000 becomes
  // 1748772000000. The end of the session is taken from updated_at.
  EXPECT_EQ(s.started_at, 1748772000000);
  EXPECT_EQ(s.ended_at, 1748775600000);
  EXPECT_EQ(s.version, "0.40.0");
  EXPECT_EQ(s.git_branch, "main");
  EXPECT_EQ(s.summary, "Fix the tests");
  EXPECT_EQ(s.first_prompt, "Fix the tests");
  EXPECT_EQ(s.last_prompt, std::nullopt);
  EXPECT_FALSE(s.is_sidechain);
}

// The first two members go into the row and the last two are expected back. The first user message
// is preferred for the summary and the title stands in for it, but a title never becomes the first
// prompt.
struct PromptCase {
  std::optional<std::string> first_user_message, title, summary, first_prompt;
};

class CodexPrompts : public ::testing::TestWithParam<PromptCase> {};

TEST_P(CodexPrompts, SummaryAndFirstPromptAreOneLineAndCut) {
  CodexHome home;
  home.create_threads_table();
  home.insert({.id = "t", .title = GetParam().title, .first_user_message = GetParam().first_user_message});
  auto sessions = codex::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].summary, GetParam().summary);
  EXPECT_EQ((*sessions)[0].first_prompt, GetParam().first_prompt);
}

// The lengths sit around the two limits, 120 characters for a summary and 200 for a prompt. With
// 130 characters the summary is cut and the prompt stays whole, while 250 cuts both. The marks
// differ too: a single ellipsis character after a summary, three dots after a prompt.
const std::string k130(130, 'a'), k250(250, 'b');
// An empty first message counts as absent, just like NULL, so the title supplies the summary and
// the prompt is null. An empty title is no source either and leaves the summary null. A line feed
// inside a message becomes a space, and white space at the ends is dropped.
INSTANTIATE_TEST_SUITE_P(
    Threads, CodexPrompts,
    ::testing::Values(PromptCase{k130, "T", std::string(120, 'a') + "\u2026", k130},
                      PromptCase{k250, "T", std::string(120, 'b') + "\u2026", std::string(200, 'b') + "..."},
                      PromptCase{"fix\nthe bug", "T", "fix the bug", "fix the bug"},
                      PromptCase{"  padded \n", std::nullopt, "padded", "padded"},
                      // White space alone is a source: an empty summary and prompt, not null.
                      PromptCase{"   ", "T", "", ""},
                      PromptCase{std::nullopt, "From title", "From title", std::nullopt},
                      PromptCase{"", "From title", "From title", std::nullopt},
                      PromptCase{std::nullopt, "", std::nullopt, std::nullopt},
                      PromptCase{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

// One table layout with the errors it must cause. When list_error is empty the detail must succeed
// too, and detail_error is not looked at.
struct SchemaCase {
  std::string create;
  std::string list_error;    // empty: the list succeeds
  std::string detail_error;  // for thread "t"
};

class CodexSchemas : public ::testing::TestWithParam<SchemaCase> {};

// A table without first_user_message is still readable, with the title as the summary. No other
// column gets such treatment here: without git_branch both the listing and the detail fail with
// the message of SQLite.
TEST_P(CodexSchemas, ProbesOnlyTheFirstUserMessage) {
  CodexHome home;
  home.sql(GetParam().create);
  // The statement names columns that both tables have, so one INSERT serves every case. Where
  // first_user_message exists it is left NULL, and the title must be used in either layout.
  home.sql("INSERT INTO threads (id, title, cwd, created_at) VALUES ('t', 'Only a title', '/w', 1);");
  auto sessions = codex::detect_sessions_filtered(home.base(), std::nullopt);
  auto detail = codex::parse_session_detail(home.base(), "t");
  if (GetParam().list_error.empty()) {
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ((*sessions)[0].summary, "Only a title");
    EXPECT_EQ((*sessions)[0].first_prompt, std::nullopt);
    ASSERT_TRUE(detail) << detail.error();
    EXPECT_EQ(detail->info.summary, "Only a title");
  } else {
    EXPECT_EQ(sessions.error(), GetParam().list_error);
    EXPECT_EQ(detail.error(), GetParam().detail_error);
  }
}

constexpr const char* kWithoutFirstMessage =
    "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER, updated_at INTEGER,"
    " model_provider TEXT, cwd TEXT, title TEXT, tokens_used INTEGER, git_branch TEXT, cli_version TEXT);";
// This table does have first_user_message, so the failure can come from git_branch alone. The two
// expected texts differ in one word, "threads" for the listing and "thread" for the detail, which
// shows the query that failed.
constexpr const char* kWithoutGitBranch =
    "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER, updated_at INTEGER,"
    " model_provider TEXT, cwd TEXT, title TEXT, tokens_used INTEGER, cli_version TEXT, first_user_message TEXT);";
INSTANTIATE_TEST_SUITE_P(
    Tables, CodexSchemas,
    ::testing::Values(SchemaCase{kWithoutFirstMessage, "", ""},
                      SchemaCase{kWithoutGitBranch, "Failed to query threads: no such column: git_branch",
                                 "Failed to query thread: no such column: git_branch"}));

// One odd row must not spoil the listing: it is left out and the rest are returned. Asking for the
// detail of such a row is an error that names the column and the type found.
TEST(CodexCli, SkipsRowsOfUnexpectedKinds) {
  CodexHome home;
  home.create_threads_table();
  // SQLite stores these values although the columns declare other types. A text that is no number
  // stays text in an INTEGER column, 1.5 stays a real, a blob stays a blob in a TEXT column, and a
  // TEXT primary key accepts NULL. Each of the first four rows therefore has exactly one value of
  // an unexpected kind.
  home.sql(
      "INSERT INTO threads (id, created_at) VALUES (NULL, 5);"
      "INSERT INTO threads (id, created_at) VALUES ('text-time', 'yesterday');"
      "INSERT INTO threads (id, created_at, tokens_used) VALUES ('real-tokens', 4, 1.5);"
      "INSERT INTO threads (id, created_at, cwd) VALUES ('blob-cwd', 3, x'2f77');"
      "INSERT INTO threads (id, created_at) VALUES ('good', 2);");
  auto sessions = codex::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  EXPECT_EQ(ids(*sessions), (std::vector<std::string>{"good"}));
  EXPECT_EQ(codex::parse_session_detail(home.base(), "text-time").error(),
            "Thread not found: Invalid column type Text at index: 4, name: created_at");
}

TEST(CodexCli, OrdersByCreationAndFiltersByWorkingDirectory) {
  CodexHome home;
  home.create_threads_table();
  // Rows go in out of time order, so neither insertion order nor its reverse can pass for sorting.
  // Newest first, the creation times 7, 6, 5, 4, 3 give App, none, apps, other, app.
  home.insert({.id = "app", .cwd = "/work/app", .created_at = "3"});
  home.insert({.id = "apps", .cwd = "/work/apps", .created_at = "5"});
  home.insert({.id = "other", .cwd = "/work/other", .created_at = "4"});
  home.insert({.id = "none", .cwd = std::nullopt, .created_at = "6"});
  home.insert({.id = "App", .cwd = "/work/App", .created_at = "7"});
  auto all = codex::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"App", "none", "apps", "other", "app"}));
  // The filter looks for the text inside the path and minds upper and lower case. "app" is found
  // in /work/app and /work/apps but not in /work/App, and a thread without a working directory
  // cannot match. The newest-first order holds for the filtered list as well.
  auto filtered = codex::detect_sessions_filtered(home.base(), "app");
  ASSERT_TRUE(filtered) << filtered.error();
  EXPECT_EQ(ids(*filtered), (std::vector<std::string>{"apps", "app"}));
}

// The row's sources of tokens on one side, the listed figures on the other. The lines in rollout
// are written when file_exists is true. Otherwise the row records the path of a file that is not
// there.
struct TokensCase {
  std::string name;
  std::optional<std::vector<std::string>> rollout;  // none: no rollout_path
  bool file_exists;
  std::string tokens_used;
  std::uint64_t input, output, cache_read;
  std::string model;
};

class CodexListedTokens : public ::testing::TestWithParam<TokensCase> {};

TEST_P(CodexListedTokens, FallBackToTokensUsedWithoutRolloutTotals) {
  const TokensCase& c = GetParam();
  CodexHome home;
  home.create_threads_table();
  // Three situations come out of this: no path in the row, a path to a written rollout, and a path
  // whose file is missing.
  std::optional<std::string> path;
  if (c.rollout) {
    path = c.file_exists ? home.write_rollout(c.name + ".jsonl", *c.rollout)
                         : (home.base() / "sessions" / "gone.jsonl").string();
  }
  home.insert({.id = "t", .tokens_used = c.tokens_used, .rollout_path = path});
  auto sessions = codex::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 1u);
  const AgentSessionInfo& s = (*sessions)[0];
  EXPECT_EQ(s.session_file, path.value_or("codex://t"));
  EXPECT_EQ(s.total_input_tokens, c.input);
  EXPECT_EQ(s.total_output_tokens, c.output);
  EXPECT_EQ(s.total_cache_read_tokens, c.cache_read);
  EXPECT_EQ(s.model_name, c.model);
}

// When the rollout gives no totals, tokens_used counts wholly as input, so 1234 becomes 1234 input
// and 0 output. A model found in the rollout is kept even then. NULL and -5 both count as 0. In
// the last case 10 input less 20 cached stops at 0 instead of wrapping, and its output of 3 is
// enough to leave the column's 9 unused.
INSTANTIATE_TEST_SUITE_P(
    Threads, CodexListedTokens,
    ::testing::Values(
        TokensCase{"no_path", std::nullopt, false, "1234", 1234, 0, 0, "unknown"},
        TokensCase{"missing_file", std::vector<std::string>{}, false, "77", 77, 0, 0, "unknown"},
        TokensCase{"only_turn_context", std::vector<std::string>{turn_context("gpt-5-codex")}, true, "55", 55, 0, 0,
                   "gpt-5-codex"},
        TokensCase{"zero_totals", std::vector<std::string>{token_count({0, 0, 0})}, true, "NULL", 0, 0, 0, "unknown"},
        TokensCase{"negative_tokens_used", std::nullopt, false, "-5", 0, 0, 0, "unknown"},
        TokensCase{"output_only", std::vector<std::string>{token_count({10, 20, 3})}, true, "9", 0, 3, 20, "unknown"}));

TEST(CodexCli, SecondsBeyondTheMillisecondRangeGiveNoTime) {
  CodexHome home;
  home.create_threads_table();
  // These are the first whole seconds past the range: 9223372036854776 * 1000 is
  // 9223372036854776000, above the signed 64-bit maximum of 9223372036854775807, and the negative
  // value falls below the minimum in the same way. The thread must still be listed, with null
  // times.
  home.insert({.id = "far", .created_at = "9223372036854776", .updated_at = "-9223372036854776"});
  auto sessions = codex::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].started_at, std::nullopt);
  EXPECT_EQ((*sessions)[0].ended_at, std::nullopt);
  auto projects = codex::get_tracked_projects_impl(home.base());
  ASSERT_TRUE(projects) << projects.error();
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ((*projects)[0].last_activity, std::nullopt);
}

TEST(CodexCli, ProjectsCountThreadsPerWorkingDirectory) {
  CodexHome home;
  home.create_threads_table();
  home.insert({.id = "a1", .cwd = "/work/app", .updated_at = "100"});
  home.insert({.id = "a2", .cwd = "/work/app", .updated_at = "300"});
  home.insert({.id = "r", .cwd = "/", .updated_at = "200"});
  // The thread without a working directory has the latest time of all, 900. If it were counted
  // anywhere it would show up at the head of the list.
  home.insert({.id = "n", .cwd = std::nullopt, .updated_at = "900"});
  home.insert({.id = "u", .cwd = "/work/undated", .updated_at = "NULL"});
  auto projects = codex::get_tracked_projects_impl(home.base());
  ASSERT_TRUE(projects) << projects.error();
  ASSERT_EQ(projects->size(), 3u);
  // Projects are ordered by their latest update, and one without a date comes last. For /work/app
  // that is the larger of 100 and 300 seconds, shown as 300000 milliseconds. The root folder has
  // no last path component, so its name is the path itself. Comparing the dumped text also fixes
  // the key names and their order.
  EXPECT_EQ(to_json(*projects).dump(),
            R"([{"path":"/work/app","name":"app","sessionCount":2,"lastActivity":300000},)"
            R"({"path":"/","name":"/","sessionCount":1,"lastActivity":200000},)"
            R"({"path":"/work/undated","name":"undated","sessionCount":1,"lastActivity":null}])");
}

TEST(CodexCli, ProjectStatementErrorsNameTheStep) {
  CodexHome home;
  home.sql("CREATE TABLE threads (id TEXT, cwd TEXT);");
  EXPECT_EQ(codex::get_tracked_projects_impl(home.base()).error(),
            "Failed to query projects: no such column: updated_at");
  // Removing the state 6 file makes the reader turn to state 5, which has a table but not the one
  // it needs. The replacement is made first, so at no point is the home without a database.
  home.sql("CREATE TABLE other (x);", "state_5.sqlite");
  std::filesystem::remove(home.db_path());
  EXPECT_EQ(codex::detect_sessions_filtered(home.base(), std::nullopt).error(),
            "Failed to query threads: no such table: threads");
}

TEST(CodexCli, AnUnreadableDatabaseIsAnOpenError) {
  CodexHome home;
  // The lookup accepts the folder as a database, and the failure then comes from opening it. Every
  // entry point must pass that error on and not report an empty list or a missing database.
  std::filesystem::create_directories(home.db_path());  // a folder where the file should be
  const std::string expected = "Failed to open Codex CLI DB: disk I/O error";
  EXPECT_EQ(codex::detect_sessions_filtered(home.base(), std::nullopt).error(), expected);
  EXPECT_EQ(codex::get_tracked_projects_impl(home.base()).error(), expected);
  EXPECT_EQ(codex::parse_session_detail(home.base(), "t").error(), expected);
}

TEST(CodexCli, DetailReadsMessagesPromptsAndTotalsFromTheRollout) {
  CodexHome home;
  home.create_threads_table();
  // Seven lines give five messages: two user items and three token events. The two turn contexts
  // set or name a model and make no message.
  const std::string rollout = home.write_rollout(
      "d.jsonl", {item_created("user", {{"input_text", "first ask"}}), turn_context("gpt-5-codex"),
                  token_count({100, 0, 1}), turn_context("o3"), token_count({250, 0, 2}),
                  item_created("user", {{"input_text", std::string(300, 'q')}}), token_count({400, 80, 3})});
  home.insert({.id = "t", .first_user_message = "stored first", .tokens_used = "5", .rollout_path = rollout});
  auto detail = codex::parse_session_detail(home.base(), "t");
  ASSERT_TRUE(detail) << detail.error();
  const AgentSessionInfo& info = detail->info;
  EXPECT_EQ(info.model_name, "gpt-5-codex");
  // The last event decides again: 400 - 80 = 320. The 5 in the tokens_used column plays no part.
  EXPECT_EQ(info.total_input_tokens, 320u);
  EXPECT_EQ(info.total_output_tokens, 3u);
  EXPECT_EQ(info.total_cache_read_tokens, 80u);
  EXPECT_NEAR(info.estimated_cost_usd, (2.0 * 320 + 8.0 * 3 + 0.5 * 80) / 1e6, 1e-12);
  EXPECT_EQ(info.message_count, 5u);
  // The prompts come from the user items of the rollout, whereas the summary is still taken from
  // the thread's row. The stored message differs from the first item so that the two sources can
  // be told apart.
  EXPECT_EQ(info.first_prompt, "first ask");
  EXPECT_EQ(info.last_prompt, std::string(200, 'q') + "...");
  EXPECT_EQ(info.summary, "stored first");
  EXPECT_EQ(info.session_file, rollout);
  std::vector<std::uint64_t> inputs;
  for (const auto& message : detail->messages) {
    if (message.role == "assistant") inputs.push_back(message.input_tokens);
  }
  // An assistant message carries the running total of its own event, net of cached input, and not
  // the difference from the event before. Adding these up would give 670 where the session has
  // 320.
  EXPECT_EQ(inputs, (std::vector<std::uint64_t>{100, 250, 320}));
  // Message 0 was sent before any turn context, so there is no model to give it. Message 2 is the
  // token event that follows the turn context naming o3.
  EXPECT_EQ(detail->messages[0].model, std::nullopt);
  EXPECT_EQ(detail->messages[2].model, "gpt-5-codex");  // the first turn context's model stays
}

TEST(CodexCli, DetailWithoutUserItemsOrRolloutFallsBackToTheThread) {
  CodexHome home;
  home.create_threads_table();
  const std::string rollout = home.write_rollout("n.jsonl", {turn_context("gpt-5"), token_count({10, 0, 1})});
  home.insert({.id = "no-user", .first_user_message = "line one\nline two", .rollout_path = rollout});
  home.insert({.id = "no-rollout", .first_user_message = "ask", .tokens_used = "500"});
  auto with_rollout = codex::parse_session_detail(home.base(), "no-user");
  ASSERT_TRUE(with_rollout) << with_rollout.error();
  // With no user item in the rollout, the stored first message is used, put on one line. The last
  // prompt has no such substitute and stays null.
  EXPECT_EQ(with_rollout->info.first_prompt, "line one line two");
  EXPECT_EQ(with_rollout->info.last_prompt, std::nullopt);
  auto without = codex::parse_session_detail(home.base(), "no-rollout");
  ASSERT_TRUE(without) << without.error();
  // A thread with no rollout path is not an error for the detail: the thread's own fields are
  // returned, with no messages.
  EXPECT_TRUE(without->messages.empty());
  EXPECT_EQ(without->info.total_input_tokens, 0u);  // tokens_used is the listing's figure only
  EXPECT_EQ(without->info.model_name, "unknown");
  EXPECT_EQ(without->info.session_file, "codex://no-rollout");
  EXPECT_EQ(without->info.message_count, 0u);
}

TEST(CodexCli, EnrichmentCountsToolCallsMostUsedFirst) {
  CodexHome home;
  home.create_threads_table();
  // Calls are recorded in two line forms and both count towards the same tool. One shell call of
  // each form makes 2, which puts shell ahead of apply_patch although apply_patch was seen first.
  const std::string rollout =
      home.write_rollout("e.jsonl", {response_function_call("apply_patch"), response_function_call("shell"),
                                     item_function_call("shell"), item_created("user", {{"input_text", "go"}})});
  home.insert({.id = "t", .rollout_path = rollout});
  home.insert({.id = "bare"});
  auto enriched = codex::enrich_session(home.base(), "t");
  ASSERT_TRUE(enriched) << enriched.error();
  EXPECT_EQ(to_json(enriched->tool_usage).dump(),
            R"([{"toolName":"shell","count":2},{"toolName":"apply_patch","count":1}])");
  // Tool calls are not messages, so the single user item is all that is counted here.
  EXPECT_EQ(enriched->messages.size(), 1u);
  // The impact stays at zero even though the rollout has an apply_patch call: no file or line
  // figures are derived from it.
  EXPECT_EQ(to_json(enriched->impact).dump(), R"({"filesChanged":0,"linesAdded":0,"linesRemoved":0,"filesList":[]})");
  EXPECT_TRUE(enriched->subagents.empty());
  EXPECT_TRUE(enriched->timeline.empty());
  auto bare = codex::enrich_session(home.base(), "bare");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->tool_usage.empty());
}

TEST(CodexCli, UnknownThreadsAreNotFound) {
  CodexHome home;
  home.create_threads_table();
  // The database exists here, so the error must be that the thread is unknown and not that the
  // database is missing.
  EXPECT_EQ(codex::parse_session_detail(home.base(), "nope").error(), "Thread not found: Query returned no rows");
  EXPECT_EQ(codex::enrich_session(home.base(), "nope").error(), "Thread not found: Query returned no rows");
}

TEST(CodexCli, RolloutLocatorsResolveOnlyToRecordedThreads) {
  CodexHome home;
  home.create_threads_table();
  const std::string rollout = home.write_rollout("k.jsonl", {turn_context("gpt-5")});
  home.insert({.id = "t", .rollout_path = rollout});
  // The lookup compares the given path with those stored in the rows and returns the thread's id.
  // A path that no row records fails, whether or not a file exists there.
  EXPECT_EQ(codex::find_thread_by_rollout_path(home.db_path(), rollout), "t");
  EXPECT_EQ(codex::find_thread_by_rollout_path(home.db_path(), "/etc/passwd").error(),
            "Thread not found: Query returned no rows");
  // Opening must not create the file: state 5 does not exist yet, and the error belongs to the
  // open step. This check has to come before the next statement, which makes that database with a
  // table lacking the needed column and so moves the failure to the query.
  EXPECT_EQ(codex::find_thread_by_rollout_path(home.db_path("state_5.sqlite"), rollout).error(),
            "Failed to open Codex CLI DB: unable to open database file");
  home.sql("CREATE TABLE threads (id TEXT);", "state_5.sqlite");
  EXPECT_EQ(codex::find_thread_by_rollout_path(home.db_path("state_5.sqlite"), rollout).error(),
            "Failed to query: no such column: rollout_path");
}

}  // namespace
}  // namespace tessary::agent_tracker
