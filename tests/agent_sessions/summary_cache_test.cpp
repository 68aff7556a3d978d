// The per-file summary cache changes no answer: after every change to the agents' files, each
// command answers with the cache exactly what it answers without it, and a re-scan reads only
// the files that changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include "agent_home.hpp"
#include "agent_tracker/summary_cache.hpp"

namespace tessary::agent_tracker::testing {
namespace {

using OJson = nlohmann::ordered_json;

// Every answer of the commands that read sessions, as one text.
std::string all_answers(const CommandRouter& router) {
  // Each answer gets a line with its command and arguments, so a difference between two texts
  // points to the call behind it.
  std::string out;
  auto add = [&](std::string_view name, const nlohmann::json& args) {
    out += std::string(name) + args.dump() + " -> " + router.call(name, args) + "\n";
  };
  add("scan_agent_sessions", nlohmann::json::object());
  add("scan_agent_sessions", {{"limit", 2}});
  add("scan_agent_sessions", {{"projectPath", "/work/app"}});
  for (const char* agent : {"claude-code", "codex-cli", "opencode", "gemini-cli", "copilot-cli"}) {
    add("scan_agent_sessions", {{"agentType", agent}});
    add("get_live_agent_cost", {{"agentType", agent}, {"workingDirectory", "/work/app"}});
  }
  add("get_agent_usage_summary", nlohmann::json::object());
  add("get_agent_usage_summary", {{"projectPath", "app"}});
  add("get_tracked_projects", nlohmann::json::object());
  // The locators come from the scan made at this moment. Sessions that appear or vanish between
  // two steps therefore change which details are asked for, with no list to maintain here.
  for (const auto& session : OJson::parse(router.call("scan_agent_sessions"))) {
    add("get_agent_session_detail", {{"sessionFile", session["sessionFile"]}});
    add("get_enriched_session_detail", {{"sessionFile", session["sessionFile"]}});
  }
  return out;
}

class CachedAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    log_a_ = home_.claude_log("-work-app", "a.jsonl", claude_session("a", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"));
    log_b_ = home_.claude_log("-work-app", "b.jsonl", claude_session("b", "2025-06-02T09:00:00Z", "2025-06-02T10:00:00Z"));
    home_.codex_sql(kThreadsTable);
    rollout_ = home_.codex_rollout("r.jsonl", {turn_context("gpt-5"), token_count({1000, 400, 50})});
    // The row's 9 tokens differ from the rollout's counts, so it shows in the answers which of the
    // two sources was used.
    home_.codex_thread({.id = "t-1", .tokens_used = "9", .created_at = "1748800000", .rollout_path = rollout_});
    home_.codex_thread({.id = "t-2", .tokens_used = "77", .created_at = "1748700000"});
    home_.opencode_sql(kOpenCodeSchema);
    home_.opencode_sql("INSERT INTO session VALUES ('o-1', 'app', 0.5, 10, 20, '1748700000', '1748700000');");
    home_.copilot_session("p-1", "/work/app", "2025-05-20T09:00:00.000Z", "2025-05-20T10:00:00.000Z",
                          {session_start(), user_message("hi"), answer("i-1", 5)});
    home_.gemini_chat("key-1", "/work/app", "g-1", "2025-05-20T09:30:00Z", "2025-05-20T10:00:00Z");
  }

  // The switch is global to the process. A test that stops halfway must not leave the caches off
  // for the tests after it.
  void TearDown() override { set_summary_caches_enabled(true); }

  // The answers with the cache (filled by an earlier call) equal those without it.
  void expect_same_answers(const std::string& step) {
    // The cached round goes first: it meets the entries left from before the change, which is
    // where a stale summary would show. The uncached round then gives the reference.
    set_summary_caches_enabled(true);
    const std::string cached = all_answers(router_);
    set_summary_caches_enabled(false);
    const std::string fresh = all_answers(router_);
    // On again, so the next step starts with the caches in use.
    set_summary_caches_enabled(true);
    EXPECT_EQ(cached, fresh) << step;
  }

  // Files read (cache misses) by one full scan.
  std::uint64_t files_read_by_a_scan() {
    // The counter runs on over the life of the process, so only the difference belongs to this
    // scan.
    const auto before = summary_cache_counts().misses;
    router_.call("scan_agent_sessions");
    return summary_cache_counts().misses - before;
  }

  AgentHome home_;
  CommandRouter router_;
  fs::path log_a_, log_b_;
  std::string rollout_;
};

TEST_F(CachedAnswers, EveryChangeToTheFilesShowsInTheAnswers) {
  all_answers(router_);  // fills the cache
  expect_same_answers("unchanged");
  // No misses right after the caches were switched off and on shows that their entries outlast the
  // switch.
  EXPECT_EQ(files_read_by_a_scan(), 0u);

  // Element 1 is the second line of the session. It brings a later time, another model and more
  // tokens, so several fields of the summary have to move.
  std::ofstream(log_a_, std::ios::app)
      << claude_session("a", "2025-06-01T09:00:00Z", "2025-06-03T10:00:00Z", "claude-opus-4", {5, 5, 5, 5})[1] << "\n";
  expect_same_answers("appended to a log");

  // The same size and modification time, other content.
  std::string text;
  {
    std::ifstream in(log_b_, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Taken before the rewrite, which would set a new time.
  const auto modified = fs::last_write_time(log_b_);
  const auto at = text.find("\"output_tokens\":20");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 18 characters long, so the file keeps its size while the number changes from 20
  // to 90.
  text.replace(at, 18, "\"output_tokens\":90");
  AgentHome::write(log_b_, text);
  // With size and time as before, the change can be noticed only through something else in the
  // file's stamp.
  fs::last_write_time(log_b_, modified);
  expect_same_answers("rewrote a log in place");

  // A new file in the place of the old one.
  const fs::path moved = log_b_.parent_path() / "moved";
  // The old file is moved aside, not deleted, so that it still holds its inode and the new file
  // must get a different one.
  fs::rename(log_b_, moved);
  AgentHome::write(log_b_, text);
  fs::last_write_time(log_b_, modified);
  fs::remove(moved);
  expect_same_answers("replaced a log");

  // Only the rollout grows here, and the row of its thread in the database stays as it was.
  std::ofstream(rollout_, std::ios::app) << token_count({5000, 1000, 300}) << "\n";
  expect_same_answers("appended to a rollout");

  // The thread's own row changes while its rollout does not.
  home_.codex_sql("UPDATE threads SET tokens_used = 12345, rollout_path = NULL WHERE id = 't-1';");
  expect_same_answers("changed a thread row");
  // The rollout was read earlier for t-1. What is cached for the file must not carry that thread's
  // id or row values over to t-2.
  home_.codex_sql("UPDATE threads SET rollout_path = '" + rollout_ + "' WHERE id = 't-2';");
  expect_same_answers("pointed another thread at the rollout");

  fs::remove(log_a_);
  fs::remove(rollout_);
  expect_same_answers("deleted a log and a rollout");
  // Equal answers alone would also hold if both still listed the session, so its absence is
  // checked directly.
  EXPECT_EQ(all_answers(router_).find("\"id\":\"a\""), std::string::npos);
}

TEST_F(CachedAnswers, CopilotAndGeminiChangesShowInTheAnswers) {
  all_answers(router_);  // fills the cache
  const fs::path copilot_folder = home_.copilot() / "session-state" / "p-1";
  const fs::path chat = home_.gemini() / "tmp" / "key-1" / "chats" / "session-g-1.json";

  // The events file grows by a question and an answer, while workspace.yaml beside it stays
  // untouched.
  std::ofstream(copilot_folder / "events.jsonl", std::ios::app) << user_message("again") << "\n" << answer("i-2", 70) << "\n";
  expect_same_answers("appended to a Copilot events file");
  // The workspace alone changes (the session moves out of the filtered project), then the default
  // model that prices a session without a model change.
  AgentHome::write(copilot_folder / "workspace.yaml",
                   CopilotHome::workspace("/work/other", "2025-05-20T09:00:00.000Z", "2025-05-21T10:00:00.000Z"));
  expect_same_answers("rewrote a Copilot workspace");
  // This file lies outside the session's folder, so a summary tied only to the session's own files
  // would keep the old price.
  AgentHome::write(home_.copilot() / "config.json", R"({"model":"claude-sonnet-4"})");
  expect_same_answers("changed the Copilot default model");
  fs::remove(copilot_folder / "events.jsonl");
  expect_same_answers("deleted a Copilot events file");

  std::string text;
  {
    std::ifstream in(chat, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = text.find("hello g-1");
  ASSERT_NE(at, std::string::npos);
  // Both phrases have 9 characters, so the size stays the same. The replacement also changes text
  // itself, which the shortened chat below is cut from.
  AgentHome::write(chat, text.replace(at, 9, "howdy g-1"));
  expect_same_answers("rewrote a Gemini chat");
  // The chat file is untouched: the project it belongs to is decided by this separate map.
  AgentHome::write(home_.gemini() / "projects.json", R"({"key-1":"/work/app-renamed"})");
  expect_same_answers("mapped the Gemini project elsewhere");
  AgentHome::write(home_.gemini() / "tmp" / "key-2" / "logs.json",
                   R"([{"sessionId":"l-1","type":"user","message":"old","timestamp":"2025-05-01T09:00:00Z"}])");
  expect_same_answers("added a legacy Gemini file");
  // One file now holds two sessions, and the first has lost its time, so a cached entry has to
  // cover all the sessions of a file.
  AgentHome::write(home_.gemini() / "tmp" / "key-2" / "logs.json",
                   R"([{"sessionId":"l-1","type":"user","message":"old"},{"sessionId":"l-2","type":"user","message":"x"}])");
  expect_same_answers("rewrote the legacy Gemini file");
  // Half of the JSON text no longer parses. Both rounds must treat the broken file alike, and no
  // summary of the whole one may live on.
  AgentHome::write(chat, text.substr(0, text.size() / 2));
  expect_same_answers("cut a Gemini chat short");
  fs::remove(chat);
  expect_same_answers("deleted the Gemini chat");
  // The id must be gone from every answer, the details included, and not only from the session
  // list.
  EXPECT_EQ(all_answers(router_).find("g-1"), std::string::npos);
}

TEST_F(CachedAnswers, ARescanReadsOnlyTheChangedFile) {
  router_.call("scan_agent_sessions");
  EXPECT_EQ(files_read_by_a_scan(), 0u);
  // One appended line makes one file be read again, while the other log, the rollout, the Copilot
  // CLI and the Gemini CLI files are served from the cache.
  std::ofstream(log_b_, std::ios::app) << user_line("more", "2025-06-02T11:00:00Z", {{"sessionId", "b"}}) << "\n";
  EXPECT_EQ(files_read_by_a_scan(), 1u);
  EXPECT_EQ(files_read_by_a_scan(), 0u);
  std::ofstream(home_.copilot() / "session-state" / "p-1" / "events.jsonl", std::ios::app) << answer("i-2", 9) << "\n";
  EXPECT_EQ(files_read_by_a_scan(), 1u);
  // A trailing space leaves the JSON's meaning alone, but the file has changed, so it counts as
  // one read.
  std::ofstream(home_.gemini() / "tmp" / "key-1" / "chats" / "session-g-1.json", std::ios::app) << " ";
  EXPECT_EQ(files_read_by_a_scan(), 1u);
  EXPECT_EQ(files_read_by_a_scan(), 0u);
}

TEST(SummaryCacheBound, TheLeastRecentlyUsedEntriesGoFirst) {
  // An entry costs more than the 10 it is stored with. Three of these fit into 600 and a fourth
  // does not, so each takes over 150 and at most 200.
  SummaryCache<std::string> cache(3 * 200);
  const FileStamp stamp{1, 2, 3, 4, 5};
  for (const char* path : {"a", "b", "c"}) cache.store(path, stamp, path, 10);
  ASSERT_EQ(cache.size(), 3u);
  // Looking an entry up also refreshes it. Without this call "a" would be the oldest and would go
  // in place of "b".
  EXPECT_EQ(cache.find("a", stamp), "a");  // now the most recently used
  cache.store("d", stamp, "d", 10);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.find("b", stamp));
  EXPECT_EQ(cache.find("a", stamp), "a");
  // The stamp differs in its last number alone, and that is enough for a miss.
  EXPECT_FALSE(cache.find("a", FileStamp{1, 2, 3, 4, 6}));  // another version of the file
  cache.store("huge", stamp, "x", 10'000);                    // larger than the bound: not kept
  EXPECT_FALSE(cache.find("huge", stamp));
}

// Entries are looked up by the path they hold: after evictions and replacements every path left
// finds its own entry and no other (paths longer than a string holds inline).
TEST(SummaryCacheBound, EvictedAndReplacedEntriesLeaveNoStaleKeys) {
  // The bound is wider than in the test before because these paths are 102 characters long, and
  // again it holds three entries.
  SummaryCache<std::string> cache(3 * 400);
  const FileStamp stamp{1, 2, 3, 4, 5};
  const FileStamp newer{1, 2, 3, 4, 6};
  const std::string folder = "/home/dev/" + std::string(90, 'p') + "/";
  for (int i = 0; i < 10; ++i) cache.store(folder + std::to_string(i), stamp, "v" + std::to_string(i), 10);
  ASSERT_EQ(cache.size(), 3u);
  for (int i = 0; i < 10; ++i) {
    // Storing 0 to 9 in turn pushes out the oldest each time, so 7, 8 and 9 remain, each with its
    // own value.
    EXPECT_EQ(cache.find(folder + std::to_string(i), stamp), i >= 7 ? std::optional("v" + std::to_string(i)) : std::nullopt);
  }
  // The same path with a newer stamp replaces its entry instead of adding one, so the size stays 3
  // and nothing else has to go.
  cache.store(folder + "8", newer, "v8 again", 10);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.find(folder + "8", stamp));
  EXPECT_EQ(cache.find(folder + "8", newer), "v8 again");
  // 7 was the next to be evicted, so its presence shows that the replacement cost no other entry
  // its place.
  EXPECT_TRUE(cache.contains(folder + "7"));
  cache.clear();
  EXPECT_FALSE(cache.contains(folder + "8"));
}

}  // namespace
}  // namespace tessary::agent_tracker::testing
