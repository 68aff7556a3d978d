// Extras of one Claude Code session: tool calls with turns and summaries, tool usage, the impact
// of Write and Edit, subagents and the phase timeline.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "agent_tracker/claude_code.hpp"
#include "claude_history.hpp"
#include "support/temp_home.hpp"

namespace tessary::agent_tracker {
namespace {

using namespace testing;
namespace cc = claude_code;

// Fixes the model and leaves the usage empty, so a test varies just the content parts and the
// time.
std::string assistant_tools(const json& parts, const std::string& timestamp = "2025-06-01T10:00:01Z") {
  return assistant_line("claude-sonnet-4", {}, parts, "", "", timestamp);
}

// Two assistant lines give six events: two from the first, as its text part makes none, and four
// from the second. The user's tool result adds no event. Calls on the same line share its turn and
// timestamp.
TEST(ClaudeCodeTimeline, ToolCallsWithTurnsAndSummaries) {
  ClaudeHistory history;
  // Ten characters over the 120 that a summary keeps, so the cut is exercised.
  const std::string long_command(130, 'c');
  const auto log = history.write_log(
      "-w", "s.jsonl",
      {user_line("start"),
       assistant_tools(json::array({tool_use("Bash", {{"command", long_command}}), {{"type", "text"}, {"text", "x"}},
                                    tool_use("Read", {{"file_path", "/a.txt"}})})),
       user_line(json::array({{{"type", "tool_result"}, {"content", "ok"}}})),
       assistant_tools(json::array({{{"type", "tool_use"}, {"input", {{"command", "ls"}}}},
                                    tool_use("Custom", {{"file_path", 7}, {"pattern", "p"}}),
                                    tool_use("Agent", {{"prompt", "do it"}}),
                                    tool_use("WebSearch", {{"url", "https://x"}, {"query", "q"}})}),
                       "bad time")});
  auto events = cc::parse_timeline(log);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 6u);
  // The ellipsis comes on top of the 120 kept characters and does not replace the last of them.
  EXPECT_EQ((*events)[0].tool_input_summary, std::string(120, 'c') + "\u2026");
  EXPECT_EQ((*events)[0].turn_index, 1u);
  EXPECT_EQ((*events)[1].tool_name, "Read");
  EXPECT_EQ((*events)[1].timestamp, (*events)[0].timestamp);
  EXPECT_EQ((*events)[1].turn_index, 1u);
  // A call without a name is kept under a placeholder name, and its input is still summarised.
  EXPECT_EQ((*events)[2].tool_name, "unknown");
  EXPECT_EQ((*events)[2].tool_input_summary, "ls");
  EXPECT_EQ((*events)[2].turn_index, 2u);
  // A timestamp that cannot be parsed costs the event its time but does not drop it.
  EXPECT_EQ((*events)[2].timestamp, std::nullopt);
  EXPECT_EQ((*events)[3].tool_input_summary, "");  // first present key holds a number
  EXPECT_EQ((*events)[4].tool_input_summary, "do it");
  // The query is preferred to the url when a call has both.
  EXPECT_EQ((*events)[5].tool_input_summary, "q");

  const auto usage = cc::compute_tool_usage(log);
  // The six calls have six different names, the placeholder among them, so each entry counts one.
  ASSERT_EQ(usage.size(), 6u);
  EXPECT_TRUE(std::all_of(usage.begin(), usage.end(), [](const auto& u) { return u.count == 1; }));

  // For a log that cannot be opened, the timeline parser alone reports an error. Tool usage,
  // phases and impact come back empty, so their callers cannot tell a missing log from one without
  // tool calls.
  const auto missing = history.projects() / "-w" / "gone.jsonl";
  auto failed = cc::parse_timeline(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to open " + missing.string() + ": No such file or directory");
  EXPECT_TRUE(cc::compute_tool_usage(missing).empty());
  EXPECT_TRUE(cc::build_timeline(missing, {}).empty());
  // Comparing the JSON forms checks all the fields that to_json writes against a default impact.
  EXPECT_EQ(to_json(cc::compute_impact(missing)), to_json(SessionImpact{}));
}

// Malformed calls are mixed in with good ones. An Edit without a path still counts its removed
// line but lists no file, while a Write whose path is a number adds nothing. MultiEdit, a Write
// without input and a tool call on a user line are ignored.
TEST(ClaudeCodeImpact, WriteAndEditLines) {
  ClaudeHistory history;
  const auto log = history.write_log(
      "-w", "s.jsonl",
      {assistant_tools(json::array({tool_use("Write", {{"file_path", "/b.txt"}, {"content", "1\n2\r\n3\n"}}),
                                    tool_use("Edit", {{"file_path", "/a.txt"}, {"old_string", "x\ny"},
                                                      {"new_string", "1\n2\n3\n4\n5"}}),
                                    tool_use("Edit", {{"file_path", "/a.txt"}, {"old_string", ""}, {"new_string", "z"}}),
                                    tool_use("Edit", {{"old_string", "gone"}, {"new_string", 5}}),
                                    tool_use("Write", {{"file_path", 3}, {"content", "ignored\n"}}),
                                    tool_use("MultiEdit", {{"file_path", "/c.txt"}}),
                                    {{"type", "tool_use"}, {"name", "Write"}}})),
       user_line(json::array({tool_use("Write", {{"file_path", "/user.txt"}, {"content", "x"}})}))});
  const SessionImpact impact = cc::compute_impact(log);
  // Paths are sorted and listed once: /a.txt is edited twice and comes first although /b.txt was
  // written before it.
  EXPECT_EQ(impact.files_list, (std::vector<std::string>{"/a.txt", "/b.txt"}));
  EXPECT_EQ(impact.files_changed, 2u);
  // The Write holds three lines, since "\r\n" is one break and the final newline starts no fourth
  // line. The Edits add five and one, and a new_string that is a number adds none.
  EXPECT_EQ(impact.lines_added, 3u + 5u + 1u);
  // "x\ny" is two lines and "gone" is one. An empty old_string removes none.
  EXPECT_EQ(impact.lines_removed, 2u + 1u);
}

// Neighbouring calls of the same phase become one event, described by its first call and the
// number of those merged into it. Read and Grep give "/a (+1 more)". A Bash command is sorted by
// its text: "make test && git push" counts as test although it also pushes, "git status" as
// deploy, and "ls" falls back to implement. Agent calls are sorted by their description.
TEST(ClaudeCodePhases, MergesRunsAndAppendsSubagents) {
  ClaudeHistory history;
  const auto log = history.write_log(
      "-w", "s.jsonl",
      {assistant_tools(json::array({tool_use("Read", {{"file_path", "/a"}}), tool_use("Grep", {{"pattern", "x"}}),
                                    tool_use("Edit", {{"file_path", "/a"}}),
                                    tool_use("Bash", {{"command", "make test && git push"}}),
                                    tool_use("Bash", {{"command", "cargo clippy"}}),
                                    tool_use("Bash", {{"command", "npm run lint"}}),
                                    tool_use("Bash", {{"command", "git status"}}),
                                    tool_use("Agent", {{"description", "Plan the migration"}}),
                                    tool_use("Agent", {{"description", "Search for callers"}}),
                                    tool_use("Bash", {{"command", "ls"}})}))});
  // The log and this list are separate inputs: Agent calls in the log make their own events, and
  // these three are added after them. A subagent without a description is named by its type.
  std::vector<SubagentInfo> subagents(3);
  subagents[0].agent_type = "Plan";
  subagents[0].description = "Plan it";
  subagents[1].agent_type = "Explore";
  subagents[2].agent_type = "general-purpose";
  const auto timeline = cc::build_timeline(log, subagents);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& event : timeline) got.emplace_back(event.event_type, event.description);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"explore", "/a (+1 more)"},
                     {"implement", "/a"},
                     {"test", "make test && git push (+2 more)"},
                     {"deploy", "git status"},
                     {"plan", "Plan the migration"},
                     {"explore", "Search for callers"},
                     {"implement", "ls"},
                     {"plan", "Subagent: Plan it"},
                     {"explore", "Subagent: Explore"},
                     {"implement", "Subagent: general-purpose"}}));
  EXPECT_EQ(timeline.back().tool_name, "Agent");
  // Subagent events carry no time, so they stand at the end whatever the times in the log.
  EXPECT_EQ(timeline.back().timestamp, std::nullopt);
  // A merged run keeps the tool of its first call, here Read and not Grep.
  EXPECT_EQ(timeline[0].tool_name, "Read");
}

TEST(ClaudeCodeSubagents, ReadsMetaFilesAndTheirLogs) {
  const fs::path session = fs::path(TESSARY_FIXTURES_DIR) / "agent_tracker" / "claude_subagents";
  auto subagents = cc::parse_subagents(session);
  // Directory order is not fixed, so the subagents are sorted by id before they are checked by
  // index.
  std::sort(subagents.begin(), subagents.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  ASSERT_EQ(subagents.size(), 3u);  // the broken meta file and the file without the prefix are skipped

  const SubagentInfo& explore = subagents[0];
  EXPECT_EQ(explore.id, "agent-explore1");
  EXPECT_EQ(explore.agent_type, "Explore");
  EXPECT_EQ(explore.description, "Find the callers of parse_config");
  // One model name stands for the subagent although its log holds responses of two models, so the
  // cost cannot be derived from this name and the totals.
  EXPECT_EQ(explore.model_name, "claude-haiku-4");
  // user line, one response written twice (last usage holds), one line without ids, a JSON array.
  EXPECT_EQ(explore.message_count, 4u);
  // The response written twice counts its 1000 once, and the line without ids adds 10.
  EXPECT_EQ(explore.total_input_tokens, 1010u);
  EXPECT_EQ(explore.total_output_tokens, 200u);
  // Each response at its own model: the line without ids is an Opus one.
  EXPECT_NEAR(explore.estimated_cost_usd, (0.8 * 1000 + 4.0 * 200 + 15.0 * 10) / 1e6, 1e-12);

  const SubagentInfo& general = subagents[1];
  EXPECT_EQ(general.id, "agent-general");
  EXPECT_EQ(general.agent_type, "general-purpose");
  // A missing description stays absent and does not become an empty string.
  EXPECT_EQ(general.description, std::nullopt);
  EXPECT_EQ(general.message_count, 0u);  // its log is missing
  EXPECT_EQ(general.estimated_cost_usd, 0.0);

  EXPECT_EQ(subagents[2].agent_type, "Plan");
  EXPECT_EQ(subagents[2].description, "Plan the migration");

  // A session without a folder gives an empty list, not an error.
  EXPECT_TRUE(cc::parse_subagents(session / "nowhere").empty());
}

// The reader must check the file type and size before it reads. Opening a FIFO that has no writer
// blocks, and /dev/zero never ends, so a missing check would show up as a hang and not as a failed
// expectation.
TEST(ClaudeCodeSubagents, SkipsMetaFilesThatAreNotSmallRegularFiles) {
  tessary::testing::TempHome home;
  const fs::path session = home.root() / "session";
  const fs::path folder = session / "subagents";
  fs::create_directories(folder);
  const std::string meta = R"({"agentType":"Plan","description":"ok"})";
  // The padding keeps the JSON valid, so size is the one reason to reject this file.
  std::ofstream(folder / "agent-good.meta.json") << meta;
  // A meta file of more than a megabyte: a valid object padded with spaces.
  std::ofstream(folder / "agent-huge.meta.json") << meta << std::string(1024 * 1024, ' ');
  ASSERT_EQ(::mkfifo((folder / "agent-fifo.meta.json").c_str(), 0600), 0);
  // The link itself looks harmless, so the type has to be judged on what it points to.
  fs::create_symlink("/dev/zero", folder / "agent-device.meta.json");
  fs::create_directory(folder / "agent-folder.meta.json");
  // A link to a small regular file is accepted, so links as such must not be refused.
  fs::create_symlink(folder / "agent-good.meta.json", folder / "agent-linked.meta.json");

  auto subagents = cc::parse_subagents(session);
  std::vector<std::string> ids;
  // The id comes from the name of the directory entry: the link is listed as agent-linked and not
  // under its target's name.
  for (const auto& subagent : subagents) ids.push_back(subagent.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"agent-good", "agent-linked"}));
}

}  // namespace
}  // namespace tessary::agent_tracker
