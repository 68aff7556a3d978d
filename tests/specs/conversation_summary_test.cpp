// The condensed conversation: which log lines become entries, the cuts, the 120000-byte window that
// keeps the session's end, and the checks on the log's path before anything is read.
#include <nlohmann/json.hpp>

#include "agent_tracker/claude_history.hpp"
#include "commands/spec_verification/verification_data.hpp"
#include "specs_fixture.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using agent_tracker::testing::ClaudeHistory;
using commands::specs::build_conversation_summary;
using nlohmann::json;

std::string user(const json& content) { return json{{"type", "user"}, {"message", {{"content", content}}}}.dump(); }
std::string assistant(const json& content) {
  return json{{"type", "assistant"}, {"message", {{"content", content}}}}.dump();
}
json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
json tool_use(const json& name) {
  json block = {{"type", "tool_use"}, {"id", "t1"}, {"input", json::object()}};
  if (!name.is_null()) block["name"] = name;
  return block;
}

std::string repeat(const std::string& unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

struct SummaryCase {
  std::string name;
  std::string log;  // bytes of the file
  std::string summary;
  bool truncated = false;
};

class ConversationSummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ConversationSummaryTest, CondensesTheLog) {
  ClaudeHistory history;
  const fs::path log = history.write_raw("-w-app", "s.jsonl", GetParam().log);
  auto summary = build_conversation_summary(log);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->text, GetParam().summary);
  EXPECT_EQ(summary->truncated, GetParam().truncated);
}

const std::string k2000 = repeat("a", 2000);
const std::string kE2000 = repeat("\u00e9", 2000);

INSTANTIATE_TEST_SUITE_P(
    Lines, ConversationSummaryTest,
    ::testing::Values(
        SummaryCase{"injected_texts",
                    user("<system-reminder>x</system-reminder>") + "\n" + user("<local-command-stdout>") + "\n" +
                        user(json::array({text_block("<system-reminder>y"), text_block("fix the bug"),
                                          text_block("<local-command-x"), text_block("and test it")})) +
                        "\n",
                    "[USER]: fix the bug\nand test it"},
        SummaryCase{"tool_results_only",
                    user(json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok"}}})) + "\n", ""},
        SummaryCase{"cut_to_2000_characters", user(repeat("a", 2500)) + "\n" + user(kE2000) + "\n",
                    "[USER]: " + k2000 + "\n[USER]: " + kE2000},
        SummaryCase{"pieces_cut_one_by_one", user(json::array({text_block(repeat("b", 2100)), text_block("c")})) + "\n",
                    "[USER]: " + repeat("b", 2000) + "\nc"},
        SummaryCase{"tool_calls_and_a_nameless_one",
                    assistant(json::array({text_block("let me look"), tool_use("Read"), tool_use(nullptr),
                                           tool_use(7)})) +
                        "\n" + assistant("plain answer") + "\n",
                    "[TOOL]: Read\n[TOOL]: unknown\n[TOOL]: unknown"},
        SummaryCase{"damaged_and_foreign_lines",
                    "not json\n\n   \n" + json{{"type", 3}}.dump() + "\n" + json{{"type", "summary"}}.dump() + "\n" +
                        user(12) + "\n" + user(json::object()) + "\n{\"type\":\"user\",\"message\":{\"content\":\"\xff\xfe\"}}\n" +
                        user("first") + "\r\n" + user("second") + " trailing\n" + user("cut off").substr(0, 30),
                    "[USER]: first"}),
    [](const ::testing::TestParamInfo<SummaryCase>& param) { return param.param.name; });

TEST(ConversationWindow, KeepsTheNewestEntriesThatFitAndTheSessionsEnd) {
  ClaudeHistory history;
  // 200 entries of 1000 bytes each ("[USER]: " is 8 of them), then the session's last steps.
  std::string log;
  for (int i = 0; i < 200; ++i) {
    std::string text = std::to_string(1000 + i) + repeat("x", 988);
    log += user(text) + "\n";
  }
  log += assistant(json::array({tool_use("Edit")})) + "\n" + user("done?") + "\n";
  auto summary = build_conversation_summary(history.write_raw("-w", "long.jsonl", log));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_TRUE(summary->truncated);
  EXPECT_TRUE(summary->text.ends_with("\n[TOOL]: Edit\n[USER]: done?")) << summary->text.substr(summary->text.size() - 80);
  // 1000-byte entries: 119 of them plus the two last ones fit (119000 + 12 + 13 bytes).
  EXPECT_TRUE(summary->text.starts_with("[USER]: 1081x")) << summary->text.substr(0, 20);
  EXPECT_EQ(summary->text.find("[USER]: 1080"), std::string::npos);
}

TEST(ConversationWindow, AnOversizeLastEntryLeavesNothing) {
  ClaudeHistory history;
  json blocks = json::array();
  for (int i = 0; i < 70; ++i) blocks.push_back(text_block(repeat("y", 2000)));
  const std::string log = user("early") + "\n" + user(blocks) + "\n";
  auto summary = build_conversation_summary(history.write_raw("-w", "big.jsonl", log));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->text, "");
  EXPECT_TRUE(summary->truncated);
}

TEST(ConversationWindow, ALogUnderTheCapIsWhole) {
  ClaudeHistory history;
  std::string log;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    log += user("step " + std::to_string(i)) + "\n";
    expected += (i ? "\n[USER]: step " : "[USER]: step ") + std::to_string(i);
  }
  auto summary = build_conversation_summary(history.write_raw("-w", "short.jsonl", log));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->text, expected);
  EXPECT_FALSE(summary->truncated);
}

// The command: the spec first, then the log's path, then git.
class CollectVerificationDataTest : public SpecsTest {
 protected:
  fs::path write_log(const std::string& name, const std::string& bytes) {
    const fs::path dir = home_.home() / ".claude" / "projects" / "-w-app";
    fs::create_directories(dir);
    write_file(dir / name, bytes);
    return dir / name;
  }
};

TEST_F(CollectVerificationDataTest, GathersSpecConversationAndChanges) {
  GitRepo repo(folder("repo"));
  repo.write("a.txt", "one\n");
  const std::string start = repo.commit("first");
  repo.write("a.txt", "two\n");
  repo.commit("second");
  insert_spec("spec-1", "s1", repo.path(), 1000, "NULL", "'" + start + "'");
  const fs::path log = write_log("s1.jsonl", user("make it two") + "\n" + assistant(json::array({tool_use("Edit")})));

  auto data = call("collect_verification_data", app::Json{{"specId", "spec-1"}, {"sessionFile", log.string()}});
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ((*data)["specSnapshot"], "- do it");
  EXPECT_EQ((*data)["conversationSummary"], "[USER]: make it two\n[TOOL]: Edit");
  const std::string diff = (*data)["gitDiff"];
  EXPECT_TRUE(diff.starts_with("diff --git a/a.txt b/a.txt\n")) << diff;
  EXPECT_NE(diff.find("-one\n+two\n"), std::string::npos) << diff;
  EXPECT_EQ((*data)["gitDiffTruncated"], false);
  EXPECT_EQ((*data)["conversationTruncated"], false);
  EXPECT_EQ((*data)["prompt"], commands::specs::build_verification_prompt("- do it", "[USER]: make it two\n[TOOL]: Edit",
                                                                          diff, std::nullopt));
  EXPECT_EQ(app::reply_to_text(*data).substr(0, 10), R"({"prompt":)");
}

TEST_F(CollectVerificationDataTest, WithoutAProjectFolderGitDoesNotRun) {
  // The test's own folder is a work tree with changes: none of them may appear.
  insert_spec("spec-1", "s1", "", 1000);
  run_sql("UPDATE specs SET project_path = NULL");
  const fs::path log = write_log("s1.jsonl", user("hi") + "\n");
  auto data = call("collect_verification_data",
                   app::Json{{"specId", "spec-1"}, {"sessionFile", log.string()}, {"language", "de"}});
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ((*data)["gitDiff"], "(no project folder)");
  EXPECT_EQ((*data)["gitDiffTruncated"], false);
  EXPECT_NE(std::string((*data)["prompt"]).find("German (Deutsch)."), std::string::npos);
}

TEST_F(CollectVerificationDataTest, RefusesBeforeReadingAnything) {
  insert_spec("spec-1", "s1", "/w/app", 1000);
  const fs::path inside = write_log("s1.jsonl", user("hi") + "\n");
  const fs::path outside = home_.home() / "elsewhere.jsonl";
  write_file(outside, user("secret") + "\n");
  const fs::path not_a_log = home_.home() / ".claude" / "projects" / "-w-app" / "notes.txt";
  write_file(not_a_log, "x");
  const fs::path link = home_.home() / ".claude" / "projects" / "-w-app" / "link.jsonl";
  fs::create_symlink(outside, link);

  struct Case {
    std::string spec_id;
    std::string file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nope", inside.string(), "Spec not found: Query returned no rows"},
      {"spec-1", (home_.home() / "missing.jsonl").string(),
       "Session file not found: " + (home_.home() / "missing.jsonl").string()},
      {"spec-1", outside.string(), "Not a Claude Code session log: " + outside.string()},
      {"spec-1", not_a_log.string(), "Not a Claude Code session log: " + not_a_log.string()},
      {"spec-1", link.string(), "Not a Claude Code session log: " + link.string()},
      {"spec-1", "/etc/passwd", "Not a Claude Code session log: /etc/passwd"},
  };
  for (const auto& c : cases) {
    auto data = call("collect_verification_data", app::Json{{"specId", c.spec_id}, {"sessionFile", c.file}});
    ASSERT_FALSE(data) << c.file;
    EXPECT_EQ(data.error(), c.error);
  }
}

}  // namespace
}  // namespace tessary::testing
