// The Claude Code reader's sessions: totals with each response counted once, titles and prompts,
// damaged lines, the listing and its limit, tracked projects and refused locators.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/line_reader.hpp"
#include "claude_history.hpp"

namespace tessary::agent_tracker {
namespace {

using namespace testing;
namespace cc = claude_code;

// The three msg_1 lines share a message id and a request id, so they stand for one response. Their
// usage repeats rather than adds up, and only the output count changes, from 1 to 30.
TEST(ClaudeCodeSession, CountsEachResponseOnceWithItsLastUsage) {
  ClaudeHistory history;
  // One response written as three content-block lines; the last line's usage holds.
  const json text = json::array({{{"type", "text"}, {"text", "hi"}}});
  // assistant_line writes no cwd, version or gitBranch, so the project path, version and branch
  // expected below can only come from the single user line.
  const auto log = history.write_log(
      "-work-app", "s-1.jsonl",
      {user_line("hello", "2025-06-01T10:00:00Z"),
       assistant_line("claude-sonnet-4", {100, 1, 1000, 50}, text, "msg_1", "req_1"),
       assistant_line("claude-sonnet-4", {100, 1, 1000, 50}, text, "msg_1", "req_1"),
       assistant_line("claude-sonnet-4", {100, 30, 1000, 50}, text, "msg_1", "req_1"),
       // A second response of its own, and a line without ids that counts alone.
       assistant_line("claude-opus-4", {10, 5, 0, 0}, text, "msg_2", "req_2", "2025-06-01T10:00:09Z"),
       assistant_line("", {1, 1, 0, 0})});

  auto parsed = cc::parse_jsonl_file(log);
  ASSERT_TRUE(parsed) << parsed.error();
  const AgentSessionInfo& info = parsed->info;
  // 100 + 10 + 1: msg_1 adds its 100 input tokens once, where adding every line would give 311.
  EXPECT_EQ(info.total_input_tokens, 111u);
  // 30 + 5 + 1, with 30 from the last msg_1 line in place of the two earlier counts of 1.
  EXPECT_EQ(info.total_output_tokens, 36u);
  EXPECT_EQ(info.total_cache_read_tokens, 1000u);
  EXPECT_EQ(info.total_cache_creation_tokens, 50u);
  // One user line, the msg_1 response, the msg_2 response and the line without ids.
  EXPECT_EQ(info.message_count, 4u);
  ASSERT_EQ(parsed->messages.size(), 4u);
  // Index 0 is the user line, so index 1 is the merged msg_1 response. It keeps the place of its
  // first line and carries the usage of its last.
  EXPECT_EQ(parsed->messages[1].output_tokens, 30u);
  // The builder writes an empty model string here, and the reader must hand it out as no model
  // rather than as an empty name.
  EXPECT_EQ(parsed->messages[3].model, std::nullopt);
  // The session's model is the first one; each response is priced at its own model (the line
  // without a model at the session's), cache writes at 1.25x the input price.
  EXPECT_EQ(info.model_name, "claude-sonnet-4");
  // The terms add up to 1780.5, so the cost is 0.0017805 dollars. The id-less line contributes 3 +
  // 15 of that at the session model's prices, and the tolerance only absorbs floating-point
  // rounding.
  EXPECT_NEAR(info.estimated_cost_usd,
              (3.0 * 100 + 15.0 * 30 + 0.3 * 1000 + 3.75 * 50 + 15.0 * 10 + 75.0 * 5 + 3.0 * 1 + 15.0 * 1) / 1e6, 1e-12);
  // The sessionId and the file name both say s-1, so this check does not tell which of them was
  // used. The fallback to the file name has a test of its own below.
  EXPECT_EQ(info.id, "s-1");
  EXPECT_EQ(info.project_path, "/work/app");
  EXPECT_EQ(info.project_name, "app");
  EXPECT_EQ(info.version, "1.0.0");
  EXPECT_EQ(info.git_branch, "main");
  EXPECT_EQ(info.started_at, 1748772000000);
  // This is 10:00:09 from the msg_2 line, although the line after it is stamped 10:00:01. The end
  // is the latest time in the log, not the time of its last line.
  EXPECT_EQ(info.ended_at, 1748772009000);
  EXPECT_EQ(info.session_file, log.string());
}

// Three lines survive as messages: the kept prompt and the two complete assistant lines. Each of
// the others must be passed over without ending the read or changing a total.
TEST(ClaudeCodeSession, SkipsDamagedLinesAndReadsTheRest) {
  ClaudeHistory history;
  std::string bytes;
  // An empty line and one of spaces only.
  bytes += "\n   \n";
  bytes += "not json at all\n";
  // Valid JSON of a type that is not a message, so it must not raise the message count.
  bytes += R"({"type":"summary","summary":"ignored","leafUuid":"x"})" "\n";
  // The JSON is well formed apart from two bytes that are not valid UTF-8. If the line were
  // accepted, its text would become the first prompt in place of the later one.
  bytes += std::string(R"({"type":"user","message":{"content":"bad )") + "\xff\xfe" + R"("}})" + "\n";
  // Valid JSON again, but an array at the top level, where a member lookup has no object to work
  // on.
  bytes += "[1,2,3]\n";
  bytes += user_line("kept prompt", "2025-06-01T10:00:00Z") + "\n";
  // A negative number, a fraction and a string are not token counts. Each reads as 0, yet the line
  // still counts as a message.
  bytes += R"({"type":"assistant","message":{"model":"claude-sonnet-4","usage":{"input_tokens":-5,"output_tokens":12.5,"cache_read_input_tokens":"7"}}})" "\n";
  // Ends in a carriage return and a line feed. Its 9 input tokens are the whole expected input
  // total, so the carriage return must not make the line unreadable.
  bytes += R"({"type":"assistant","timestamp":"2025-06-01T11:00:00Z","message":{"usage":{"input_tokens":9}}})" "\r\n";
  // Cut off mid-write: not valid JSON, so skipped.
  bytes += R"({"type":"assistant","message":{"usage":{"input_tokens":1000)";
  // write_raw is needed because write_log would put a line feed after the cut-off line, and that
  // line has to end the file without one.
  const auto log = history.write_raw("-work-app", "damaged.jsonl", bytes);

  auto parsed = cc::parse_jsonl_file(log);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->info.message_count, 3u);
  EXPECT_EQ(parsed->info.total_input_tokens, 9u);
  EXPECT_EQ(parsed->info.total_output_tokens, 0u);
  EXPECT_EQ(parsed->info.total_cache_read_tokens, 0u);
  EXPECT_EQ(parsed->info.first_prompt, "kept prompt");
  // 11:00:00Z in milliseconds, taken from the line that ends in a carriage return.
  EXPECT_EQ(parsed->info.ended_at, 1748775600000);
}

// No line has a usable sessionId: it is missing from two and empty in the other, and an empty one
// must not become the id.
TEST(ClaudeCodeSession, IdFallsBackToTheFileNameAndTimesTakeOffsets) {
  ClaudeHistory history;
  const auto log = history.write_log(
      "plain", "abc-123.jsonl",
      {R"({"type":"user","timestamp":"2025-06-01T10:00:05Z","message":{"content":"x"}})",
       R"({"type":"user","sessionId":"","timestamp":"2025-06-01T11:59:00+02:00","message":{"content":"y"}})",
       R"({"type":"user","timestamp":"not a time","cwd":"","message":{"content":"z"}})"});
  auto parsed = cc::parse_jsonl_file(log);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->info.id, "abc-123");
  // The name comes from the log's folder, as the empty cwd has no last component to offer.
  EXPECT_EQ(parsed->info.project_name, "plain");
  EXPECT_EQ(parsed->info.project_path, "");  // an empty cwd still counts
  // 11:59:00+02:00 is 09:59:00Z, a minute before 10:00:00Z. The second line therefore gives the
  // start although the first line comes before it in the file.
  EXPECT_EQ(parsed->info.started_at, 1748771940000);
  // 10:00:05Z from the first line. The unreadable time on the last line is ignored and does not
  // clear the end.
  EXPECT_EQ(parsed->info.ended_at, 1748772005000);
  EXPECT_EQ(parsed->info.model_name, std::nullopt);
  EXPECT_EQ(parsed->info.version, std::nullopt);
}

// The folder x does not exist either. The error must carry the full path and the system's own
// reason, since this is the text a caller gets to show.
TEST(ClaudeCodeSession, OpenFailureIsReported) {
  ClaudeHistory history;
  const auto missing = history.projects() / "x" / "gone.jsonl";
  auto parsed = cc::parse_jsonl_file(missing);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "Failed to open " + missing.string() + ": No such file or directory");
}

// One parameter of the prompt tests. An expected value of nullopt means that the session must have
// no such text at all, which differs from an empty string.
struct PromptCase {
  const char* name;
  std::vector<json> contents;  // message contents of consecutive user lines
  std::optional<std::string> summary;
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_prompt;
};

class ClaudeCodePrompts : public ::testing::TestWithParam<PromptCase> {};

// The contents become user lines that all have the same default timestamp, so first and last
// prompt can only follow from the order of the lines.
TEST_P(ClaudeCodePrompts, TitleAndRealPrompts) {
  ClaudeHistory history;
  std::vector<std::string> lines;
  for (const auto& content : GetParam().contents) lines.push_back(user_line(content));
  auto parsed = cc::parse_jsonl_file(history.write_log("-p", "s.jsonl", lines));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->info.summary, GetParam().summary);
  EXPECT_EQ(parsed->info.first_prompt, GetParam().first_prompt);
  EXPECT_EQ(parsed->info.last_prompt, GetParam().last_prompt);
}

// Longer than both limits, so one text shows them both: the title keeps 80 characters and adds a
// one-character ellipsis, the prompt keeps 200 and adds three dots.
const std::string k250(250, 'a');

// The title and the prompts treat the same text differently. For "  fix\n\n  the   parser " the
// title is the first line with text, "fix", while the prompt joins all lines with single spaces
// into "fix the parser". In the plan case the title passes over the opening line and the rule to
// reach "Add caching to the loader", but the prompt keeps them. When every line is a tag, no title
// line is left and the whole collapsed text serves instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeCodePrompts,
    ::testing::Values(
        PromptCase{"CommandThenHeading",
                   {"<command-name>/clear</command-name>", "# Refactor parser\nDetails"},
                   "Refactor parser", "# Refactor parser Details", "# Refactor parser Details"},
        PromptCase{"WhiteSpaceCollapsed", {"  fix\n\n  the   parser "}, "fix", "fix the parser", "fix the parser"},
        PromptCase{"LongPromptCutBeforeCollapse", {k250}, k250.substr(0, 80) + "\u2026", k250.substr(0, 200) + "...",
                   k250.substr(0, 200) + "..."},
        PromptCase{"SkippedPrefixes",
                   {"[Request interrupted by user]", "<local-command-stdout>out</local-command-stdout>",
                    "<system-reminder>r</system-reminder>", "first real", "<local-command-caveat>c</local-command-caveat>",
                    "second real"},
                   "first real", "first real", "second real"},
        PromptCase{"ToolResultOnlyIsNoPrompt",
                   {json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", "file text"}}})},
                   std::nullopt, std::nullopt, std::nullopt},
        PromptCase{"FirstTextPartOfAnArray",
                   {json::array({{{"type", "image"}}, {{"type", "text"}, {"text", "look at this"}}, {{"type", "text"}, {"text", "no"}}})},
                   "look at this", "look at this", "look at this"},
        PromptCase{"PlanBoilerplateSkippedInTitle",
                   {"Implement the following plan:\n---\nAdd caching to the loader"}, "Add caching to the loader",
                   "Implement the following plan: --- Add caching to the loader",
                   "Implement the following plan: --- Add caching to the loader"},
        PromptCase{"AllTagLinesGiveCollapsedText", {"<tag>x</tag>\n<b>y</b>"}, "<tag>x</tag> <b>y</b>",
                   "<tag>x</tag> <b>y</b>", "<tag>x</tag> <b>y</b>"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Text and title for extract_topic_title called directly, without a log around it.
struct TitleCase {
  std::string text;
  std::string expected;
};

class TopicTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TopicTitle, Extracts) { EXPECT_EQ(cc::extract_topic_title(GetParam().text), GetParam().expected); }

// A heading wins over plain text before it: "intro" is passed over for "Heading two ##", which
// loses its leading marks and the carriage return but keeps the closing marks. Lines made only of
// punctuation are skipped like the two boilerplate lines after them. Blank text gives an empty
// title.
INSTANTIATE_TEST_SUITE_P(Cases, TopicTitle,
                         ::testing::Values(TitleCase{std::string(100, 'x'), std::string(80, 'x') + "\u2026"},
                                           TitleCase{"intro\r\n## Heading two ##\r\n", "Heading two ##"},
                                           TitleCase{"***\n-=-\nPLEASE IMPLEMENT this\ncaveat: x\nreal line", "real line"},
                                           TitleCase{"  ", ""}));

// File times and the times inside the logs run in opposite directions here, so each step shows
// which of the two it uses. s0 holds June 5 but was modified 1000 seconds ago, while s4 holds June
// 1 and was modified 600 seconds ago.
TEST(ClaudeCodeListing, NewestFilesFirstAndTheLimitBeforeParsing) {
  ClaudeHistory history;
  std::vector<fs::path> logs;
  for (int i = 0; i < 5; ++i) {
    logs.push_back(history.write_log("-work-app", "s" + std::to_string(i) + ".jsonl",
                                     {user_line("prompt " + std::to_string(i), "2025-06-0" + std::to_string(5 - i) + "T10:00:00Z")}));
    ClaudeHistory::age(logs.back(), 1000 - i * 100);  // s4 is the newest
  }
  // The decoys from here on are never aged, so they are the newest files in the tree and would
  // lead the list if one were accepted. This one has the wrong extension.
  history.write_log("-work-app", "notes.txt", {"x"});
  // The empty folder name puts this log directly in the projects folder, where it belongs to no
  // project.
  history.write_raw("", "top-level.jsonl", "{}\n");
  fs::create_directories(history.projects() / "-work-app" / "s0" / "subagents");
  // A log below a project folder's own level must not be listed as a session.
  history.write_log("-work-app/s0/subagents", "agent-a.jsonl", {user_line("deep")});

  const auto files = cc::find_session_files(history.base(), std::nullopt);
  // Comparing the whole list checks the order and at the same time rules out every decoy.
  EXPECT_EQ(files, (std::vector<fs::path>{logs[4], logs[3], logs[2], logs[1], logs[0]}));
  // A limit of 0 means no files, whereas nullopt means no limit.
  EXPECT_TRUE(cc::find_session_files(history.base(), 0).empty());

  // The limit picks the two most recently modified logs, whatever the times inside them say.
  auto limited = cc::detect_sessions_limited(history.base(), 2);
  // The file times pick s4 and s3. Ordering by activity then puts s3, with June 2 inside, ahead of
  // s4 with June 1.
  ASSERT_TRUE(limited);
  ASSERT_EQ(limited->size(), 2u);
  // ...and then orders them by the activity inside them.
  EXPECT_EQ((*limited)[0].first_prompt, "prompt 3");
  EXPECT_EQ((*limited)[1].first_prompt, "prompt 4");
}

// Four logs are written and three come back, because a log holding nothing but a summary line has
// no messages.
TEST(ClaudeCodeListing, DropsEmptySessionsAndSortsByActivity) {
  ClaudeHistory history;
  history.write_log("-a", "only-summary.jsonl", {R"({"type":"summary","summary":"x"})"});
  history.write_log("-a", "old.jsonl", {user_line("old", "2024-01-01T00:00:00Z")});
  history.write_log("-b", "new.jsonl", {user_line("new", "2025-01-01T00:00:00Z")});
  // Without a timestamp there is no activity to sort by, and such a session goes after all the
  // dated ones.
  history.write_log("-b", "timeless.jsonl", {R"({"type":"user","message":{"content":"no time"}})"});
  auto sessions = cc::detect_sessions_limited(history.base(), std::nullopt);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 3u);
  EXPECT_EQ((*sessions)[0].first_prompt, "new");
  EXPECT_EQ((*sessions)[1].first_prompt, "old");
  EXPECT_EQ((*sessions)[2].first_prompt, "no time");

  cc::ClaudeCodeParser parser;
  EXPECT_EQ(parser.agent_type(), "claude-code");
  EXPECT_EQ(parser.default_base_path(), history.base());  // .claude in the test's own HOME
  // The filter need not be the full project path: "/work" matches the cwd "/work/app" of the old
  // and the new log.
  auto filtered = parser.detect_sessions_filtered(history.base(), std::string_view("/work"));
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->size(), 2u);  // the timeless log has no cwd
}

// Forty logs of different lengths in three folders give a parallel scan the chance to mix results
// up. Parsing each log alone provides the reference.
TEST(ClaudeCodeListing, ParallelScanMatchesOneByOneParsing) {
  ClaudeHistory history;
  for (int i = 0; i < 40; ++i) {
    std::vector<std::string> lines;
    // Log i gets i + 1 pairs of lines, so no two logs have the same message count.
    for (int j = 0; j <= i; ++j) {
      lines.push_back(user_line("p" + std::to_string(j)));
      // The ids m0, m1 and so on start again in every log, with the same request id. Responses may
      // therefore be matched only within one log: a set of seen ids shared between files would
      // drop responses from the later ones.
      lines.push_back(assistant_line("claude-sonnet-4", {j, i, 1, 1}, json::array(), "m" + std::to_string(j), "r"));
    }
    history.write_log("-f" + std::to_string(i % 3), "s" + std::to_string(i) + ".jsonl", lines);
  }
  auto sessions = cc::detect_sessions_limited(history.base(), std::nullopt);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 40u);
  // Each session is looked up by its own file, so the order of the listing plays no part in this
  // comparison.
  for (const auto& session : *sessions) {
    auto single = cc::parse_jsonl_file(session.session_file);
    ASSERT_TRUE(single);
    EXPECT_EQ(to_json(session), to_json(single->info));
  }
}

// Every dash in the folder name becomes a slash, including one that was part of a real directory
// name: "my-app" comes out as "my/app".
TEST(ClaudeCodeProjects, DecodesFolderNamesAndCountsLogs) {
  ClaudeHistory history;
  const auto a = history.write_log("-Users-ann-my-app", "s1.jsonl", {user_line("x")});
  const auto a2 = history.write_log("-Users-ann-my-app", "s2.jsonl", {user_line("x")});
  const auto b = history.write_log("solo", "s.jsonl", {user_line("x")});
  // A folder without any log is not a project, so two projects are expected from three folders.
  history.write_log("empty-folder", "readme.md", {"x"});
  ClaudeHistory::age(a, 100);
  ClaudeHistory::age(a2, 200);
  // The log in solo is modified last, 10 seconds ago against 100 and 200, which puts that project
  // first.
  ClaudeHistory::age(b, 10);
  auto projects = cc::get_tracked_projects(history.base());
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 2u);
  EXPECT_EQ((*projects)[0].path, "solo");
  EXPECT_EQ((*projects)[0].name, "solo");
  EXPECT_EQ((*projects)[1].path, "/Users/ann/my/app");
  EXPECT_EQ((*projects)[1].name, "app");
  EXPECT_EQ((*projects)[1].session_count, 2u);
  ASSERT_TRUE((*projects)[1].last_activity);
  EXPECT_LT(*(*projects)[1].last_activity, *(*projects)[0].last_activity);

  // A session takes its path from the cwd in its lines, "/work/app", and not from the decoded
  // folder name. The two can differ for the same log, as they do here.
  auto session = cc::parse_jsonl_file(a);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->info.project_name, "app");
  EXPECT_EQ(session->info.project_path, "/work/app");

  // A base folder that does not exist gives an empty list and not an error, so a machine without
  // any history needs no special handling by the caller.
  EXPECT_TRUE(cc::get_tracked_projects(history.base() / "nowhere")->empty());
}

// A locator is accepted only when it leads to an existing .jsonl file whose real place is inside
// the history. Each refused one fails at least one part of that.
TEST(ClaudeCodeLocator, OnlyLogsInsideTheHistoryAreRead) {
  ClaudeHistory history;
  const auto inside = history.write_log("-work-app", "s.jsonl", {user_line("x")});
  // The outside file has the right extension and a valid line, which leaves its place as the only
  // ground for refusing it.
  const auto outside_dir = tessary::testing::make_temp_dir("outside");
  const auto outside = outside_dir / "secret.jsonl";
  std::ofstream(outside) << user_line("x") << "\n";
  // The link itself sits in a project folder and has the right extension, so a check of the path's
  // text would let it through. Only resolving the link shows that the target is outside.
  fs::create_symlink(outside, history.projects() / "-work-app" / "link.jsonl");
  const auto wrong_extension = history.write_log("-work-app", "s.json", {user_line("x")});

  auto accepted = cc::resolve_session_locator(history.base(), inside.string());
  ASSERT_TRUE(accepted) << accepted.error();
  // The result is the canonical path, which can differ from the given one where a parent folder is
  // itself a link.
  EXPECT_EQ(*accepted, fs::canonical(inside));

  const std::vector<std::string> refused = {
      outside.string(),
      (history.projects() / "-work-app" / "link.jsonl").string(),
      (history.projects() / "-work-app" / ".." / ".." / ".." / ".." / fs::relative(outside, "/")).string(),
      wrong_extension.string(),
      (history.projects() / "-work-app" / "missing.jsonl").string(),
      "relative/s.jsonl",
      "codex://thread"};
  for (const auto& locator : refused) {
    auto result = cc::resolve_session_locator(history.base(), locator);
    ASSERT_FALSE(result) << locator;
    // Each refusal has the same wording and repeats the locator as it was given, not in resolved
    // form.
    EXPECT_EQ(result.error(), "Not a Claude Code session log: " + locator);
  }
  // This folder lies outside the private home, so the history object does not remove it.
  fs::remove_all(outside_dir);
}

// The long line is over twenty times the 4096-byte buffer, so it has to be put together over many
// reads. Only the line feed is taken off: the carriage return stays, and two feeds in a row give
// an empty line.
TEST(LineReader, LinesLongerThanTheBufferAndAFinalLineWithoutFeed) {
  const auto dir = tessary::testing::make_temp_dir("lines");
  const std::string long_line(100'000, 'x');
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the reader opens it.
  std::ofstream(dir / "f") << "a\r\n" << long_line << "\n\nlast";
  auto reader = LineReader::open(dir / "f", 4096);
  ASSERT_TRUE(reader);
  std::vector<std::string> lines;
  // A view into the reader's buffer. The next call may move those bytes, so the loop copies each
  // line into a string before going on.
  std::string_view line;
  while (reader->next(line)) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a\r", long_line, "", "last"}));
  fs::remove_all(dir);
}

// Lines of every length up to a few hundred bytes read through a small buffer (its unread bytes
// moved on every refill), fresh and through a buffer kept from an earlier file: each line comes
// whole with the offset it starts at.
TEST(LineReader, LinesAndOffsetsThroughASmallBuffer) {
  const auto dir = tessary::testing::make_temp_dir("lines");
  std::vector<std::string> written;
  std::vector<std::uint64_t> offsets;
  std::string text;
  // 37 and 301 have no common factor, so i * 37 % 301 passes through every length from 0 to 300
  // within 301 steps, and 600 lines cover them all.
  for (int i = 0; i < 600; ++i) {
    // Taken before the line is appended, so it is the position of the line's first byte.
    offsets.push_back(text.size());
    // A count and a character: for i = 9 this is 333 % 301 = 32 times the letter j. Neighbouring
    // lines differ in letter, so bytes from the wrong line show up.
    written.emplace_back(static_cast<std::size_t>(i * 37 % 301), static_cast<char>('a' + i % 26));
    text += written.back() + "\n";
  }
  offsets.push_back(text.size());
  written.emplace_back("last");
  text += "last";
  std::ofstream(dir / "f", std::ios::binary) << text;
  // Declared outside the loop so that it outlives the reader of each round.
  LineBuffer kept;
  for (int round = 0; round < 3; ++round) {
    // Round 0 lets the reader use its own buffer. Round 1 passes in the kept one while it is new,
    // and round 2 is the first to find it already used.
    auto reader = round == 0 ? LineReader::open(dir / "f", 4096) : LineReader::open_at(AT_FDCWD, (dir / "f").c_str(), dir / "f", 4096, kept);
    ASSERT_TRUE(reader);
    std::size_t index = 0;
    std::string_view line;
    for (; reader->next(line); ++index) {
      // Stops a reader that returns too many lines before the index runs past the end of the
      // expected ones.
      ASSERT_LT(index, written.size());
      ASSERT_EQ(line, written[index]) << "round " << round << ", line " << index;
      ASSERT_EQ(reader->line_offset(), offsets[index]) << "round " << round << ", line " << index;
    }
    // Catches the opposite case, a reader that stops early, which the checks inside the loop
    // cannot notice.
    EXPECT_EQ(index, written.size());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessary::agent_tracker

namespace tessary::agent_tracker {
namespace {

using namespace testing;
namespace cc = claude_code;

// A log large enough to be read as several stretches in parallel: responses whose lines straddle
// the stretch boundaries must still count once, and the first and last values must come out as
// reading the log from start to end gives them.
TEST(ClaudeCodeListing, LargeLogReadInStretchesMatchesOnePass) {
  ClaudeHistory history;
  std::string bytes;
  const std::string padding(900, 'x');
  int turn = 0;
  // 50 MiB, or 52,428,800 bytes. The number of turns follows from the size, so the expected values
  // below are worked out from turn.
  while (bytes.size() < (50u << 20)) {
    ++turn;
    // The dates go round from June 1 to June 9 again and again. The earliest and latest times
    // therefore cannot simply be read off the first and the last stretch.
    const std::string stamp = "2025-06-0" + std::to_string(1 + turn % 9) + "T10:00:00Z";
    // The command in turn 3 counts as a message but is not a prompt.
    bytes += user_line(turn == 3 ? "<command-name>/clear</command-name>" : "prompt " + std::to_string(turn) + " " + padding, stamp);
    bytes += "\n";
    // Three lines with the same ids and output counts of 1, 2 and 3. Only the 3 may count, even
    // when a stretch boundary falls between them.
    for (int block = 0; block < 3; ++block) {
      // The first four turns have no model, so the session's model first appears in turn 5.
      bytes += assistant_line(turn < 5 ? "" : "claude-opus-4", {turn, block + 1, 7, 1}, json::array({{{"type", "text"}, {"text", padding}}}),
                              "msg_" + std::to_string(turn), "req_" + std::to_string(turn), stamp);
      bytes += "\n";
    }
    // Incomplete lines spread through the log, whose 5 input tokens must not reach any total.
    if (turn % 1000 == 0) bytes += "{\"type\":\"assistant\",\"message\":{\"usage\":{\"input_tokens\":5\n";  // cut off
  }
  const auto log = history.write_raw("-work-big", "big.jsonl", bytes);
  auto whole = cc::parse_jsonl_file(log);
  auto stretched = cc::parse_session_summary(log);
  ASSERT_TRUE(whole && stretched);
  EXPECT_EQ(to_json(*stretched), to_json(whole->info));
  // Each turn gives one user message and one response.
  EXPECT_EQ(stretched->message_count, static_cast<std::uint32_t>(2 * turn));
  EXPECT_EQ(stretched->total_output_tokens, static_cast<std::uint64_t>(3 * turn));
  EXPECT_EQ(stretched->model_name, "claude-opus-4");
  // "prompt " and the space after the number take 8 characters and the number takes its digits,
  // with padding filling up to 200. For turn 12345 that leaves 200 - 8 - 5 = 187 characters of
  // padding before the dots.
  EXPECT_EQ(stretched->last_prompt, "prompt " + std::to_string(turn) + " " + padding.substr(0, 200 - 8 - std::to_string(turn).size()) + "...");
  // The listing has to arrive at the same summary as both direct calls.
  auto listed = cc::detect_sessions_limited(history.base(), std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(to_json(listed->front()), to_json(whole->info));
}

}  // namespace
}  // namespace tessary::agent_tracker
