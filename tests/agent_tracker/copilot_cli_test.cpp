// The Copilot CLI reader over small session folders: the workspace lines, the events summary,
// the listing and projects, one session's detail and enrichment, the month's requests, the live
// figures of a directory's session and the locator check.
#include <gtest/gtest.h>

#include <simdjson.h>

#include <ctime>
#include <random>

#include "agent_tracker/copilot_cli.hpp"
#include "agent_tracker/copilot_cli_events.hpp"
#include "copilot_history.hpp"
#include "support/scoped_env.hpp"

namespace tessary::agent_tracker {
namespace {

using namespace testing;
namespace copilot = copilot_cli;
using Map = std::map<std::string, std::string>;
using copilot::CopilotEventSummary;
using copilot::CopilotUsage;

// The name becomes part of the test's name, so it must be unique within the suite and made of
// letters, digits and underscores.
struct YamlCase {
  std::string name;
  std::string text;
  Map expected;
};

class WorkspaceYaml : public ::testing::TestWithParam<YamlCase> {};

TEST_P(WorkspaceYaml, ReadsTheLinesAsGiven) { EXPECT_EQ(copilot::parse_workspace_yaml(GetParam().text), GetParam().expected); }

// Block lines lose their indentation, be it spaces or a tab, and are joined with line feeds; an
// empty line inside is kept and those at the end are dropped. Both > and | behave this way, so the
// folded example gives "first", an empty line and "second". A key with no value, a colon without a
// space after it and a list item add nothing to the map. Quotes remain part of the value.
INSTANTIATE_TEST_SUITE_P(
    Forms, WorkspaceYaml,
    ::testing::Values(
        YamlCase{"BlockWithEmptyLine", "cwd: /work/app\nsummary: |\n  a\n  b\n\nbranch: main\n",
                 {{"cwd", "/work/app"}, {"summary", "a\nb"}, {"branch", "main"}}},
        YamlCase{"FoldedBlockWithTabAndInnerEmptyLine", "summary: >-\n\tfirst\n\n  second\nnext: 1",
                 {{"summary", "first\n\nsecond"}, {"next", "1"}}},
        YamlCase{"BlockAtTheEnd", "summary: |-\n  only\n  \n", {{"summary", "only"}}},
        YamlCase{"QuotesKept", "summary: \"quoted: yes\"\nbranch: 'x'\n",
                 {{"summary", "\"quoted: yes\""}, {"branch", "'x'"}}},
        YamlCase{"NoSpaceAfterColonIgnored", "key:value\ncwd: /a\nempty:\n", {{"cwd", "/a"}}},
        YamlCase{"IndentedPairAndCrLf", "  cwd: /indented  \r\nlist:\r\n  - item\r\n", {{"cwd", "/indented"}}},
        YamlCase{"LaterKeyWins", "cwd: /one\ncwd: /two\n", {{"cwd", "/two"}}}),
    [](const auto& test) { return test.param.name; });

TEST(CopilotCli, PremiumModelsByTheirNames) {
  // Case does not matter, and whole families count, including small members such as o3-mini. The
  // word "mini" by itself is not enough, and neither is an unknown or empty name.
  for (const char* name : {"claude-sonnet-4", "GPT-4.1", "o3-mini", "Claude-Opus-4.5", "gpt-5-codex", "gemini-2.5-pro",
                           "gpt-4o"}) {
    EXPECT_TRUE(copilot::is_premium_model(name)) << name;
  }
  for (const char* name : {"claude-haiku-4.5", "", "mini", "gpt-3.5"}) EXPECT_FALSE(copilot::is_premium_model(name)) << name;
}

TEST(CopilotCli, EventsSummary) {
  CopilotHome home;
  // The two shutdown events differ on purpose. The first has model metrics, a premium figure and
  // both line counts. The second has none but the lines added and one file, which shows what is
  // summed, what is replaced and what survives.
  home.session("s", CopilotHome::workspace("/w"),
               std::vector<std::string>{
                   session_start(), user_message("first"), model_change("claude-haiku-4.5"), tool_start("bash"),
                   tool_start("view"), tool_start("bash"), answer("a", 10), answer("a", 20), answer("b", 30),
                   shutdown({{"m1", 100, 7, 5}, {"m2", 50, 3, 1}}, 1.5, json{{"linesAdded", 4}, {"linesRemoved", 2}, {"filesModified", {"x.c", "y.c"}}}),
                   shutdown({}, std::nullopt, json{{"linesAdded", 9}, {"filesModified", {"x.c"}}}),
                   user_message("last")});
  const CopilotEventSummary summary = copilot::parse_events_jsonl(home.folder("s") / "events.jsonl");
  using Tools = std::vector<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(summary.tool_counts, (Tools{{"bash", 2}, {"view", 1}}));
  // File names of all shutdowns are appended as they come, without removing repeats, so x.c
  // appears twice.
  EXPECT_EQ(summary.files_modified, (std::vector<std::string>{"x.c", "y.c", "x.c"}));
  EXPECT_EQ(summary.model, "claude-haiku-4.5");
  EXPECT_EQ(summary.first_prompt, "first");
  EXPECT_EQ(summary.last_prompt, "last");
  // Metrics are summed over the models: 100 + 50 input, 7 + 3 output and 5 + 1 cache read.
  EXPECT_EQ(summary.input_tokens, 150U);
  EXPECT_EQ(summary.output_tokens, 10U);  // the shutdown metrics win over the answers' 60
  EXPECT_EQ(summary.cache_read_tokens, 6U);
  // The second shutdown reports no premium figure, and that must not wipe out the 1.5 of the
  // first.
  EXPECT_DOUBLE_EQ(summary.premium_requests, 1.5);
  // Interactions are counted by distinct id: the three answers carry the ids a, a and b, which
  // makes 2.
  EXPECT_EQ(summary.interaction_count, 2U);
  // Line counts are those of the last shutdown and are not added up. That one gives no
  // linesRemoved, so the result is 0 and not the earlier 2.
  EXPECT_EQ(summary.lines_added, 9U);
  EXPECT_EQ(summary.lines_removed, 0U);
  EXPECT_FALSE(summary.uses_premium_model);

  // A missing events file gives an empty summary and no error. The detail of a session treats the
  // same situation as a failure.
  const CopilotEventSummary missing = copilot::parse_events_jsonl(home.folder("none") / "events.jsonl");
  EXPECT_TRUE(missing.tool_counts.empty());
  EXPECT_EQ(missing.interaction_count, 0U);
  EXPECT_FALSE(missing.model);
}

// The first and the last prompt are shown to 200 characters (one of several bytes counts once),
// marked when cut.
TEST(CopilotCli, PromptsShownTo200Characters) {
  // One character of three bytes, so 201 of them are 603 bytes. A limit counted in bytes would cut
  // far too early, and could cut inside a character.
  const std::string euro = "\xE2\x82\xAC";
  auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  struct Case {
    std::string first, last, first_shown, last_shown;
  };
  // Exactly 200 characters are shown whole and without a mark, while 201 are cut to 200 and
  // marked. In the third case the 200th character is the three-byte one: it must be kept entire,
  // and the "d" after it is what gets dropped.
  for (const Case& c : {Case{times("a", 200), times(euro, 201), times("a", 200), times(euro, 200) + "..."},
                        Case{times(euro, 201), times("b", 200), times(euro, 200) + "...", times("b", 200)},
                        Case{"one", times("c", 199) + euro + "d", "one", times("c", 199) + euro + "..."}}) {
    CopilotHome home;
    // The long prompt in the middle must not show up as either the first or the last one.
    home.session("s", CopilotHome::workspace("/w"),
                 std::vector<std::string>{session_start(), user_message(c.first), user_message("middle " + times("m", 300)),
                                          user_message(c.last)});
    const CopilotEventSummary summary = copilot::parse_events_jsonl(home.folder("s") / "events.jsonl");
    EXPECT_EQ(summary.first_prompt, c.first_shown);
    EXPECT_EQ(summary.last_prompt, c.last_shown);
  }
}

// Blank, damaged, non-UTF-8, cut-off and escaped lines, read with and without the raw-byte test.
TEST(CopilotCli, DamagedLinesAreSkippedAndTheRawByteTestChangesNothing) {
  CopilotHome home;
  std::string escaped = R"({"type":"user\u002emessage","data":{"content":"spelt with an escape"}})";
  // The list also has the reverse situation: a tool result whose text is "user.message". It passes
  // a search for those bytes but must not count as a prompt, because its type is another one. The
  // last line is cut off in the middle, as happens when a file is read while being written.
  home.session("s", CopilotHome::workspace("/w"),
               std::vector<std::string>{session_start("1.2.3"), "", "   ", "{not json", "\xff\xfe{\"type\":\"user.message\"}",
                                        user_message("real"), escaped, "[1,2]", answer("a", 5),
                                        R"({"type":"tool.execution_complete","data":{"result":"user.message"}})",
                                        "{\"type\":\"assistant.message\",\"data\":{\"interactionId\":\"cut"});
  simdjson::dom::parser parser;
  const fs::path events = home.folder("s") / "events.jsonl";
  // The same file is read twice, with the raw-byte test and without it. The test may save parsing
  // work, but every figure compared below must come out the same.
  const auto with_test = copilot::detail::summarize_events(events, parser);
  const auto without = copilot::detail::summarize_events(events, parser, copilot::detail::SummaryScope::kFull, {.prefilter = false});
  EXPECT_EQ(with_test.version, "1.2.3");
  EXPECT_EQ(with_test.summary.first_prompt, "real");
  EXPECT_EQ(with_test.summary.last_prompt, "spelt with an escape");
  EXPECT_EQ(with_test.summary.interaction_count, 1U);
  EXPECT_EQ(with_test.summary.output_tokens, 5U);
  EXPECT_EQ(without.version, with_test.version);
  EXPECT_EQ(without.summary.first_prompt, with_test.summary.first_prompt);
  EXPECT_EQ(without.summary.last_prompt, with_test.summary.last_prompt);
  EXPECT_EQ(without.summary.interaction_count, with_test.summary.interaction_count);
  const auto messages = copilot::detail::read_event_messages(events, parser);
  const auto messages_without = copilot::detail::read_event_messages(events, parser, {.prefilter = false});
  ASSERT_TRUE(messages && messages_without);
  // The three messages are the plain prompt, the escaped one and the answer. Damaged lines leave
  // no empty entries behind.
  EXPECT_EQ(messages->messages.size(), 3U);
  EXPECT_EQ(messages_without->messages.size(), 3U);
}

// A request count parses pruned copies of the lines: with damaged, escaped, repeated and unusual
// members, and under random edits (a fixed seed and number), it counts what whole lines give.
TEST(CopilotCli, PrunedRequestCountsAgreeWithWholeLines) {
  CopilotHome home;
  // Besides ordinary events, the sample has lines on which a shortcut could go wrong. Where a
  // member is repeated the first one counts, so "d" is never seen and the line with two types is
  // still an answer. The line lacking a comma between its members is invalid, and its "e" does not
  // count. Numbers are also written with exponents.
  const std::vector<std::string> sample = {
      session_start("1.2.3"), answer("a", 5), answer("a", 7), answer("b", 1),
      R"({"type":"assistant.message","data":{"interactionId":"c\u00e9","interactionId":"d","content":"x \"y\"","outputTokens":1e2}})",
      R"({"type":"assistant.message","data":{"content":"damaged" "interactionId":"e"}})",
      R"({"data":{"interactionId":"f"},"type":"assistant.message","type":"user.message"})",
      R"({"type":"assistant.message","data":{"interactionId":"\ud83d\ude00","toolRequests":[{"arguments":{"n":[1,2.5,true,null]}}]}})",
      model_change("claude-sonnet-4"), R"({"type":"session.shutdown","data":{"totalPremiumRequests":0.5e1}})",
      shutdown({{"m1", 100, 7, 5}}, 2.5, json{{"linesAdded", 4}})};
  // The pieces to insert are chosen to upset the structure of a line: brackets and quotes, the
  // start of an escape, a control byte, one half of a two-byte character, and a complete extra
  // member.
  const std::vector<std::string> tokens = {",", ":", "\"", "\\", "{", "}", "[", "]", "\\u", "1e5", "-", "0", "true",
                                           "\t", std::string(1, '\x01'), "\xC3", "\"interactionId\":\"z\","};
  // The seed is fixed, so a failing round can be run again with the same edits on the same
  // standard library.
  std::mt19937_64 rng(1216);
  // Gives a number from 0 to n - 1. n must not be 0, since n - 1 would then wrap to the largest
  // value. The callers keep to this: at most three edits of three bytes each cannot empty a sample
  // line.
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  simdjson::dom::parser parser;
  using copilot::detail::SummaryScope;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> lines = sample;
    // Round 0 leaves the sample as it is, so that its exact counts can be checked. Every later
    // round makes one to three edits, which may hit the same line more than once.
    for (std::size_t edits = round == 0 ? 0 : 1 + below(3); edits > 0; --edits) {
      std::string& line = lines[below(lines.size())];
      const std::size_t at = below(line.size());
      if (below(2) == 0) {
        line.insert(at, tokens[below(tokens.size())]);
      } else {
        // The start is always inside the line, and erase stops at its end, so removing up to three
        // bytes cannot run out of range.
        line.erase(at, 1 + below(3));
      }
    }
    home.session("s", CopilotHome::workspace("/w"), lines);
    const fs::path events = home.folder("s") / "events.jsonl";
    const auto pruned = copilot::detail::summarize_events(events, parser, SummaryScope::kRequests).summary;
    // Both readings use the raw-byte test and the same scope and differ in the pruning alone, so a
    // disagreement can come from nowhere else.
    const auto whole =
        copilot::detail::summarize_events(events, parser, SummaryScope::kRequests, {.prefilter = true, .pruned = false}).summary;
    if (round == 0) {
      EXPECT_EQ(pruned.interaction_count, 5U);  // a, b, "c\u00e9", "f" and the escaped smile
      // The reported premium requests are added up over the shutdowns: 0.5e1 is 5, and 2.5 more
      // makes 7.5.
      EXPECT_DOUBLE_EQ(pruned.premium_requests, 7.5);
    }
    // What an edited line should count is not known in advance. The check is therefore that both
    // ways agree, and the round number is printed to find the edit that parted them.
    ASSERT_EQ(pruned.interaction_count, whole.interaction_count) << round;
    ASSERT_DOUBLE_EQ(pruned.premium_requests, whole.premium_requests) << round;
    ASSERT_EQ(pruned.uses_premium_model, whole.uses_premium_model) << round;
    ASSERT_EQ(pruned.model, whole.model) << round;
  }
}

// The events and an optional config of one session, with the figures expected in the listing. The
// messages member is the number of distinct interactions, not of answers.
struct ListingCase {
  std::string name;
  std::vector<std::string> events;
  std::optional<std::string> config;
  std::uint64_t input, output;
  std::string model;
  std::uint32_t messages;
};

class CopilotListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CopilotListing, TokensModelAndRequests) {
  CopilotHome home;
  if (GetParam().config) home.config(*GetParam().config);
  home.session("s", CopilotHome::workspace("/work/app"), GetParam().events);
  auto sessions = copilot::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 1U);
  const AgentSessionInfo& info = sessions->front();
  EXPECT_EQ(info.total_input_tokens, GetParam().input);
  EXPECT_EQ(info.total_output_tokens, GetParam().output);
  EXPECT_EQ(info.model_name, GetParam().model);
  EXPECT_EQ(info.message_count, GetParam().messages);
}

// If no input is reported it is estimated as four times the output: 500 gives 2000, and 40 + 60
// gives 400. A reported input of 10 is used as it is, while an output of 0 in the metrics leaves
// the answers' 40 in place. In the saturating case the sum 18446744073709551614 still fits in 64
// bits, and four times that stops at the maximum. The last model change wins over the config,
// whose model must be a text to count.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopilotListing,
    ::testing::Values(
        ListingCase{"ShutdownOutputOnly", {shutdown({{"m", 0, 500, 0}})}, std::nullopt, 2000, 500, "unknown", 0},
        ListingCase{"AnswersOnly", {answer("a", 40), answer("b", 60)}, std::nullopt, 400, 100, "unknown", 2},
        ListingCase{"ShutdownInput", {answer("a", 40), shutdown({{"m", 10, 0, 0}})}, std::nullopt, 10, 40, "unknown", 1},
        ListingCase{"InteractionsAAB", {answer("a", 0), answer("a", 0), answer("b", 0)}, std::nullopt, 0, 0, "unknown", 2},
        ListingCase{"SaturatingEstimate", {answer("a", 9223372036854775807ULL), answer("b", 9223372036854775807ULL)},
                    std::nullopt, 18446744073709551615ULL, 18446744073709551614ULL, "unknown", 2},
        ListingCase{"ModelChange", {model_change("gpt-5"), model_change("claude-sonnet-4")}, R"({"model":"x"})", 0, 0,
                    "claude-sonnet-4", 0},
        ListingCase{"DefaultModel", {answer("a", 1)}, R"({"model":"gpt-4.1"})", 4, 1, "gpt-4.1", 1},
        ListingCase{"BrokenConfig", {}, R"({"model":5})", 0, 0, "unknown", 0}),
    [](const auto& test) { return test.param.name; });

TEST(CopilotCli, ListingFieldsFilterAndOrder) {
  CopilotHome home;
  const std::string long_prompt(250, 'p');
  // The summary line has a key but no value, which must come out as no summary and not as an empty
  // one.
  home.session("old", "cwd: /work/app\ncreated_at: 2026-01-01T00:00:00Z\nsummary: \nbranch: dev\n",
               std::vector<std::string>{session_start("0.0.9"), user_message(long_prompt), user_message("second")});
  // There is no cwd here, so the git root has to serve as the project path. The start time has
  // microseconds, of which the milliseconds are kept: .123456 becomes 123.
  home.session("git-only", "git_root: /work/repo\ncreated_at: 2026-02-01T00:00:00.123456Z\nsummary: Fix it\n");
  // Without a workspace file a folder is not listed, even if it has events. The plain file made
  // below is passed over as well, so four of the six entries remain.
  home.session("no-yaml", std::nullopt, std::vector<std::string>{answer("a", 1)});
  // One start time cannot be read and the next session has none at all. Both are treated as
  // undated, and having no events file does not keep them out of the listing.
  home.session("no-time-1", "cwd: /work/other\ncreated_at: soon\n", std::nullopt);
  home.session("no-time-2", "cwd: /work/app/sub\n", std::nullopt);
  tessary::testing::write_file(home.base() / "session-state" / "a-file", "x");

  auto sessions = copilot::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 4U);
  // Newest start first: the February session comes before the one from January, although it was
  // written second.
  EXPECT_EQ((*sessions)[0].id, "git-only");
  EXPECT_EQ((*sessions)[1].id, "old");
  const AgentSessionInfo& git_only = (*sessions)[0];
  EXPECT_EQ(git_only.project_path, "/work/repo");
  EXPECT_EQ(git_only.project_name, "repo");
  EXPECT_EQ(git_only.started_at, 1769904000123);
  // This workspace has no update time, so the end stays null and is not filled from the start.
  EXPECT_EQ(git_only.ended_at, std::nullopt);
  EXPECT_EQ(git_only.summary, "Fix it");
  EXPECT_EQ(git_only.version, std::nullopt);
  EXPECT_EQ(git_only.session_file, home.events_path("git-only"));
  EXPECT_EQ(git_only.agent_type, "copilot-cli");
  const AgentSessionInfo& old = (*sessions)[1];
  EXPECT_EQ(old.summary, std::nullopt);
  EXPECT_EQ(old.git_branch, "dev");
  EXPECT_EQ(old.version, "0.0.9");
  EXPECT_EQ(old.first_prompt, std::string(200, 'p') + "...");
  EXPECT_EQ(old.last_prompt, "second");
  // Sessions without times come last, in listing order among themselves.
  std::set<std::string> untimed{(*sessions)[2].id, (*sessions)[3].id};
  EXPECT_EQ(untimed, (std::set<std::string>{"no-time-1", "no-time-2"}));

  // The filter also accepts folders below the given one, so /work/app/sub is included. /work/repo
  // and /work/other do not contain the text.
  auto filtered = copilot::detect_sessions_filtered(home.base(), "/work/app");
  ASSERT_TRUE(filtered);
  std::set<std::string> ids;
  for (const auto& s : *filtered) ids.insert(s.id);
  EXPECT_EQ(ids, (std::set<std::string>{"old", "no-time-2"}));

  auto projects = copilot::get_tracked_projects_impl(home.base());
  ASSERT_TRUE(projects);
  // Each distinct path is its own project, so /work/app and /work/app/sub are counted apart. The
  // dated ones come first, newest start leading.
  ASSERT_EQ(projects->size(), 4U);
  EXPECT_EQ((*projects)[0].path, "/work/repo");
  EXPECT_EQ((*projects)[1].path, "/work/app");
}

TEST(CopilotCli, ProjectsTakeTheLatestStartNotTheLatestUpdate) {
  CopilotHome home;
  // The earlier session has the later update, 9 March against 6 March. If updates counted, either
  // of those days would show; the expected value is midnight of 5 March, the later of the two
  // starts.
  home.session("early", CopilotHome::workspace("/work/app", "2026-03-01T00:00:00Z", "2026-03-09T00:00:00Z"));
  home.session("late", CopilotHome::workspace("/work/app", "2026-03-05T00:00:00Z", "2026-03-06T00:00:00Z"));
  auto projects = copilot::get_tracked_projects_impl(home.base());
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 1U);
  EXPECT_EQ((*projects)[0].session_count, 2U);
  EXPECT_EQ((*projects)[0].name, "app");
  EXPECT_EQ((*projects)[0].last_activity, 1772668800000);
}

TEST(CopilotCli, MissingOrUnlistableSessionState) {
  tessary::testing::TempHome home;
  // A user who has no such folder simply has no sessions: the call succeeds with an empty list.
  // Something that exists there but cannot be listed is an error, both for the listing and for the
  // live figures.
  EXPECT_TRUE(copilot::detect_sessions_filtered(home.home() / ".copilot", std::nullopt)->empty());
  EXPECT_TRUE(copilot::get_tracked_projects_impl(home.home() / ".copilot")->empty());
  tessary::testing::write_file(home.home() / ".copilot" / "session-state", "a file");
  EXPECT_EQ(copilot::detect_sessions_filtered(home.home() / ".copilot", std::nullopt).error(),
            "Failed to read Copilot session-state: Not a directory");
  EXPECT_EQ(copilot::get_live_cost_for_cwd(home.home() / ".copilot", "/w").error(),
            "Failed to read Copilot session-state: Not a directory");
}

TEST(CopilotCli, DetailAndEnrichment) {
  CopilotHome home;
  const std::string long_prompt(600, 'q');
  // Two answers stand on either side of the model change, one user message has no content, and two
  // shutdowns report different line counts. The checks below depend on this order.
  home.session(
      "s", "git_root: /work/repo\ncreated_at: 2026-03-02T10:00:00Z\nbranch: main\nsummary: Work\n",
      std::vector<std::string>{session_start("0.0.5"), user_message(long_prompt, "2026-03-02T10:00:01.5Z"),
                               answer("a", 40, "before"), model_change("claude-sonnet-4"), answer("b", 60, "after"),
                               copilot_event("user.message", json::object()), user_message(std::string(100, 'r')),
                               tool_start("bash"), tool_start("bash"), tool_start("edit"),
                               shutdown({}, std::nullopt, json{{"linesAdded", 3}, {"linesRemoved", 1}, {"filesModified", {"a.c"}}}),
                               shutdown({}, std::nullopt, json{{"linesAdded", 5}, {"linesRemoved", 2}, {"filesModified", {"a.c", "b.c"}}})});
  auto detail = copilot::parse_session_detail(home.folder("s"));
  ASSERT_TRUE(detail) << detail.error();
  const AgentSessionInfo& info = detail->info;
  EXPECT_EQ(info.id, "s");
  EXPECT_EQ(info.project_path, std::nullopt);  // no fallback to git_root here
  EXPECT_EQ(info.model_name, "claude-sonnet-4");
  EXPECT_EQ(info.total_input_tokens, 0U);
  EXPECT_EQ(info.total_output_tokens, 0U);  // answers' tokens are not summed without shutdown metrics
  EXPECT_EQ(info.estimated_cost_usd, 0.0);
  EXPECT_EQ(info.version, "0.0.5");
  EXPECT_EQ(info.summary, "Work");
  EXPECT_EQ(info.git_branch, "main");
  // The detail keeps prompts up to 500 characters, more than the 200 of the listing, and marks a
  // cut with three dots. The message itself is cut the same way, not just the prompt.
  const std::string cut = std::string(500, 'q') + "...";
  EXPECT_EQ(info.first_prompt, cut);
  EXPECT_EQ(info.last_prompt, std::string(100, 'r'));
  // Three user messages and two answers. The one without content is counted too, with null as its
  // content, whereas model changes, tool starts and shutdowns make no message.
  ASSERT_EQ(detail->messages.size(), 5U);
  EXPECT_EQ(info.message_count, 5U);
  EXPECT_EQ(detail->messages[0].content, cut);
  EXPECT_EQ(detail->messages[0].timestamp, 1772445601500);
  // An answer gets the model that was set when it was given. The first one came before the change
  // and so has none, even though the session as a whole is shown with the later model.
  EXPECT_EQ(detail->messages[1].model, std::nullopt);
  EXPECT_EQ(detail->messages[1].output_tokens, 40U);
  EXPECT_EQ(detail->messages[2].model, "claude-sonnet-4");
  EXPECT_EQ(detail->messages[2].output_tokens, 60U);
  EXPECT_EQ(detail->messages[3].content, std::nullopt);

  auto enriched = copilot::enrich_session(home.folder("s"));
  ASSERT_TRUE(enriched) << enriched.error();
  ASSERT_EQ(enriched->tool_usage.size(), 2U);
  EXPECT_EQ(enriched->tool_usage[0].tool_name, "bash");
  EXPECT_EQ(enriched->tool_usage[0].count, 2U);
  // The number of files is the length of the list, repeats included: a.c from the first shutdown,
  // then a.c and b.c from the second make 3. Line counts are taken from the last shutdown and so
  // are 5 and 2, not 8 and 3.
  EXPECT_EQ(enriched->impact.files_changed, 3U);
  EXPECT_EQ(enriched->impact.files_list, (std::vector<std::string>{"a.c", "a.c", "b.c"}));
  EXPECT_EQ(enriched->impact.lines_added, 5U);
  EXPECT_EQ(enriched->impact.lines_removed, 2U);
  // The timeline has one entry for each user message and none for answers or tools. Its text is
  // cut to 80 characters without a mark, and a message with no content gets a fixed label.
  ASSERT_EQ(enriched->timeline.size(), 3U);
  EXPECT_EQ(enriched->timeline[0].event_type, "explore");
  EXPECT_EQ(enriched->timeline[0].description, std::string(80, 'q'));
  EXPECT_EQ(enriched->timeline[1].description, "User message");
  EXPECT_EQ(enriched->timeline[2].description, std::string(80, 'r'));
  EXPECT_TRUE(enriched->subagents.empty());

  // Detail and enrichment need the events file, and both name its path in the error. The listing
  // can show a session from its workspace file alone.
  home.session("no-events", CopilotHome::workspace("/w"), std::nullopt);
  const std::string expected = "Failed to open " + home.events_path("no-events") + ": No such file or directory";
  EXPECT_EQ(copilot::parse_session_detail(home.folder("no-events")).error(), expected);
  EXPECT_EQ(copilot::enrich_session(home.folder("no-events")).error(), expected);

  // The reverse situation is accepted: with events but no workspace file the detail succeeds, and
  // the fields that file would have given stay empty. The listing leaves such a session out.
  home.session("no-yaml", std::nullopt, std::vector<std::string>{answer("a", 1)});
  auto bare = copilot::parse_session_detail(home.folder("no-yaml"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->info.model_name, "unknown");
  EXPECT_EQ(bare->info.started_at, std::nullopt);
}

// Midnight UTC on the first decides, wherever the machine's clock is set.
TEST(CopilotCli, MonthlyUsageCountsFromMidnightUtcOnTheFirst) {
  // This zone is 14 hours ahead of UTC, so its local month begins 14 hours earlier. Any use of
  // local time would move the boundary and change the counts. tzset must follow the change of TZ
  // for the C library to take it up.
  tessary::testing::ScopedEnv zone("TZ", "Pacific/Kiritimati");
  ::tzset();
  CopilotHome home;
  const std::int64_t now = 1773576000000;  // 2026-03-15T12:00:00Z
  EXPECT_EQ(copilot::month_start_ms(now), 1772323200000);  // 2026-03-01T00:00:00Z
  // The boundary belongs to the new month: the first millisecond of March maps to itself, and the
  // one before it maps to the start of February.
  EXPECT_EQ(copilot::month_start_ms(1772323200000), 1772323200000);
  EXPECT_EQ(copilot::month_start_ms(1772323199999), 1769904000000);
  // Gives n answers with n different interaction ids, so a session made from them counts as n
  // requests.
  auto ids = [](int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back(answer("i" + std::to_string(i), 1));
    return lines;
  };
  auto with = [&](std::vector<std::string> lines, const std::string& extra) {
    lines.push_back(extra);
    return lines;
  };
  // One second before the month begins, so none of its 7 requests may count. The session after it
  // begins exactly at the boundary and does count.
  home.session("last-second", CopilotHome::workspace("/w", "2026-02-28T23:59:59Z"), with(ids(7), model_change("claude-sonnet-4")));
  home.session("first-second", CopilotHome::workspace("/w", "2026-03-01T00:00:00Z"), ids(1));
  // With its offset of one hour this is 23:00 UTC on 1 March, inside the month. Haiku is not a
  // premium model, but the session reports 2.5 premium requests itself, and that figure is used.
  home.session("reported", CopilotHome::workspace("/w", "2026-03-02T00:00:00+01:00"),
               with(with(ids(3), model_change("claude-haiku-4.5")), shutdown({}, 2.5)));
  home.session("sonnet", CopilotHome::workspace("/w", "2026-03-03T00:00:00Z"), with(ids(4), model_change("claude-sonnet-4")));
  home.session("mini", CopilotHome::workspace("/w", "2026-03-03T00:00:00Z"), with(ids(4), model_change("gpt-4.1-mini")));
  home.session("haiku", CopilotHome::workspace("/w", "2026-03-03T00:00:00Z"), with(ids(4), model_change("claude-haiku-4.5")));
  // A session without a creation time cannot be placed in a month, so its 5 requests are left out.
  home.session("no-created", "cwd: /w\n", ids(5));
  home.config(R"({"model":"claude-sonnet-4"})");  // a default model alone is not premium
  const CopilotUsage usage = copilot::get_monthly_usage(home.base(), now);
  EXPECT_EQ(usage.monthly_requests, 1U + 3U + 4U + 4U + 4U);
  // 2.5 comes from the report. The sonnet and mini sessions report nothing, so each of their 4
  // requests counts as one premium request. The haiku session adds none.
  EXPECT_DOUBLE_EQ(usage.monthly_premium_requests, 2.5 + 4 + 4);
  EXPECT_EQ(copilot::to_json(usage).dump(), R"({"monthlyRequests":16,"monthlyPremiumRequests":10.5})");

  tessary::testing::TempHome empty;
  const CopilotUsage none = copilot::get_monthly_usage(empty.home() / ".copilot", now);
  EXPECT_EQ(none.monthly_requests, 0U);
  EXPECT_EQ(none.monthly_premium_requests, 0.0);
}

TEST(CopilotCli, LiveCostOfTheNewestSessionOfTheDirectory) {
  CopilotHome home;
  home.config(R"({"model":"gpt-4.1"})");
  home.session("older", CopilotHome::workspace("/work/app", "2026-03-01T00:00:00Z"), std::vector<std::string>{answer("a", 1)});
  // The start on 8 March makes this the newest session. Its update a minute later is there to show
  // that started_at is not taken from it.
  home.session("newer", CopilotHome::workspace("/work/app", "2026-03-08T00:00:00Z", "2026-03-08T00:01:00Z"),
               std::vector<std::string>{answer("a", 10), answer("b", 20)});
  home.session("repo", "git_root: /work/repo\n", std::nullopt);
  home.session("no-yaml", std::nullopt, std::vector<std::string>{});

  auto live = copilot::get_live_cost_for_cwd(home.base(), "/work/app");
  // There are two layers: the outer one tells failure from success, the inner one whether a
  // session was found. Both must be tested before the value is read.
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((*live)->session_file, home.events_path("newer"));
  EXPECT_EQ((*live)->agent_type, "copilot-cli");
  EXPECT_EQ((*live)->model_name, "gpt-4.1");
  EXPECT_EQ((*live)->total_output_tokens, 30U);
  // No input is reported, so it is estimated here as in the listing: four times the 30 output
  // tokens.
  EXPECT_EQ((*live)->total_input_tokens, 120U);
  EXPECT_EQ((*live)->message_count, 2U);
  EXPECT_EQ((*live)->started_at, 1772928000000);
  EXPECT_EQ((*live)->context_tokens, std::nullopt);

  // The directory must be equal to the recorded one. A trailing slash is enough to find nothing,
  // and finding nothing is a success with an empty value.
  EXPECT_EQ(*copilot::get_live_cost_for_cwd(home.base(), "/work/app/"), std::nullopt);
  auto repo = copilot::get_live_cost_for_cwd(home.base(), "/work/repo");
  ASSERT_TRUE(repo && *repo);
  // Live figures have no null for the start, so a session without a time gets 0. The model still
  // comes from the config, although this session has no events.
  EXPECT_EQ((*repo)->started_at, 0);
  EXPECT_EQ((*repo)->model_name, "gpt-4.1");
  EXPECT_EQ((*repo)->total_input_tokens, 0U);
  tessary::testing::TempHome empty;
  EXPECT_EQ(*copilot::get_live_cost_for_cwd(empty.home() / ".copilot", "/work/app"), std::nullopt);
}

TEST(CopilotCli, LocatorsOutsideSessionStateAreRefused) {
  CopilotHome home;
  // The one locator that must be accepted is a session's events file inside a folder directly
  // below session-state.
  home.session("s", CopilotHome::workspace("/w"));
  const fs::path state = home.base() / "session-state";
  fs::create_directories(home.base() / "elsewhere" / "x");
  // The link has a proper place under session-state but leads to a folder elsewhere. It can be
  // told apart once the path has been resolved.
  fs::create_directory_symlink(home.base() / "elsewhere" / "x", state / "link");
  fs::create_directories(home.base().parent_path() / ".claude" / "projects" / "p");
  auto resolved = copilot::resolve_session_locator(home.base(), home.events_path("s"));
  ASSERT_TRUE(resolved) << resolved.error();
  // The result is the session's folder, not the events file, and in resolved form. The expected
  // value is resolved too, since the temporary home may itself lie behind a link.
  EXPECT_EQ(*resolved, fs::canonical(home.folder("s")));
  // In order: a path that climbs out with "..", a linked folder that leads outside, an events file
  // with no session folder, one a level too deep, a file of another tool, and a relative path. The
  // error repeats the locator as it was given and not in resolved form.
  for (const fs::path& locator : {state / "s" / ".." / ".." / "elsewhere" / "x" / "events.jsonl",
                                  state / "link" / "events.jsonl", state / "events.jsonl", state / "s" / "deeper" / "events.jsonl",
                                  home.base().parent_path() / ".claude" / "projects" / "p" / "a.jsonl",
                                  fs::path("session-state/s/events.jsonl")}) {
    EXPECT_EQ(copilot::resolve_session_locator(home.base(), locator.string()).error(),
              "Not a Copilot CLI session: " + locator.string());
  }
}

}  // namespace
}  // namespace tessary::agent_tracker

namespace tessary::agent_tracker {
namespace {

using namespace testing;

// Each model of the shutdown metrics is priced at its own row, in the listing, the detail and the
// live cost alike; an input estimated from the output is estimated per model.
TEST(CopilotCosts, EachModelOfTheMetricsAtItsOwnPrice) {
  // The listed cost also holds for the live figures. The detail has its own column because it does
  // not estimate input and does not add up the answers' tokens, so the last two cases are cheaper
  // there: 0.009 against 0.017, and 0 against 0.0135.
  struct Case {
    const char* name;
    std::vector<std::string> events;
    double listed;  // listing and live cost (input estimated when the metrics report none)
    double detail;  // detail (the sums as they are)
  };
  // Opus: 15 / 75 / 1.5 per million; Haiku: 0.8 / 4 / 0.08; gpt-5: 5 / 15 / 1.25.
  const std::vector<Case> cases = {
      {"a Haiku model beside the session's Opus",
       {model_change("claude-opus-4.5"),
        shutdown({{"claude-opus-4.5", 1000, 200, 5000}, {"claude-haiku-4.5", 300, 100, 0}})},
       (15.0 * 1000 + 75.0 * 200 + 1.5 * 5000 + 0.8 * 300 + 4.0 * 100) / 1e6,
       (15.0 * 1000 + 75.0 * 200 + 1.5 * 5000 + 0.8 * 300 + 4.0 * 100) / 1e6},
      {"two shutdowns add up per model",
       {model_change("gpt-5"), shutdown({{"claude-haiku-4.5", 100, 10, 0}}), shutdown({{"claude-haiku-4.5", 200, 20, 0}})},
       (0.8 * 300 + 4.0 * 30) / 1e6, (0.8 * 300 + 4.0 * 30) / 1e6},
      {"input estimated from each model's own output",
       {model_change("claude-opus-4.5"), shutdown({{"claude-opus-4.5", 0, 100, 0}, {"gpt-5", 0, 100, 0}})},
       (15.0 * 400 + 75.0 * 100 + 5.0 * 400 + 15.0 * 100) / 1e6, (75.0 * 100 + 15.0 * 100) / 1e6},
      {"output from the answers alone: the session's model",
       {model_change("claude-opus-4.5"), answer("a", 100)}, (15.0 * 400 + 75.0 * 100) / 1e6, 0.0},
  };
  // In the first case the Opus share is 15000 + 15000 + 7500 and the Haiku share 240 + 400,
  // together 38140 / 1e6 = 0.03814. Pricing everything as Opus would give more. In the second case
  // the session's model is gpt-5, but all the tokens belong to Haiku: 240 + 120 makes 0.00036.
  for (const Case& c : cases) {
    CopilotHome home;
    home.session("s", CopilotHome::workspace("/work/app"), c.events);
    auto sessions = copilot::detect_sessions_filtered(home.base(), std::nullopt);
    ASSERT_TRUE(sessions && sessions->size() == 1) << c.name;
    EXPECT_NEAR(sessions->front().estimated_cost_usd, c.listed, 1e-12) << c.name;
    auto detail = copilot::parse_session_detail(home.folder("s"));
    ASSERT_TRUE(detail) << c.name;
    EXPECT_NEAR(detail->info.estimated_cost_usd, c.detail, 1e-12) << c.name;
    // The live cost goes through another call than the listing, yet it must reach the same amount
    // for the same session.
    auto live = copilot::get_live_cost_for_cwd(home.base(), "/work/app");
    ASSERT_TRUE(live && *live) << c.name;
    EXPECT_NEAR((*live)->estimated_cost_usd, c.listed, 1e-12) << c.name;
  }
}

}  // namespace
}  // namespace tessary::agent_tracker
