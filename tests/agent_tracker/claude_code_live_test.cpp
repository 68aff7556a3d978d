// Sessions being written right now: logs by age, the newest log of a working directory, and
// which process holds which log open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "agent_tracker/claude_code.hpp"
#include "claude_history.hpp"

namespace tessary::agent_tracker {
namespace {

using namespace testing;
namespace cc = claude_code;

// With a limit of 120, ages 5 and 110.9 are live and 121 is not. A log dated 60 ahead is left out
// too, unlike in the search by working directory. The .txt file is skipped whatever its age.
TEST(ClaudeCodeLive, FilesByAge) {
  ClaudeHistory history;
  const auto fresh = history.write_log("-Users-ann-app", "fresh.jsonl", {"{}"});
  const auto edge = history.write_log("-Users-ann-app", "edge.jsonl", {"{}"});
  const auto old = history.write_log("-Users-ann-app", "old.jsonl", {"{}"});
  const auto future = history.write_log("-Users-ann-app", "future.jsonl", {"{}"});
  history.write_log("-Users-ann-app", "notes.txt", {"{}"});
  ClaudeHistory::age(fresh, 5);
  // Close to the limit, yet with about nine to spare so that a slow run does not push it over.
  ClaudeHistory::age(edge, 110.9);
  ClaudeHistory::age(old, 121);
  ClaudeHistory::age(future, -60);
  auto live = cc::find_live_session_files(history.base(), 120);
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.session_file < b.session_file; });
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].session_file, edge.string());
  EXPECT_EQ(live[1].session_file, fresh.string());
  // The log is an empty object, so the path can come from the folder name alone, with its dashes
  // read as slashes.
  EXPECT_EQ(live[1].project_path, "/Users/ann/app");
  EXPECT_TRUE(cc::find_live_session_files(history.base() / "nowhere", 120).empty());
}

TEST(ClaudeCodeLive, LatestSessionOfAWorkingDirectory) {
  ClaudeHistory history;
  const auto recent = history.write_log("-Users-ann-app", "recent.jsonl", {"{}"});
  const auto older = history.write_log("-Users-ann-app", "older.jsonl", {"{}"});
  // The newest log of all lies in a folder that merely starts with the wanted name, so matching by
  // prefix would return it.
  const auto other = history.write_log("-Users-ann-app-old", "newest.jsonl", {"{}"});
  ClaudeHistory::age(recent, 10);
  ClaudeHistory::age(older, 250);
  ClaudeHistory::age(other, 1);
  EXPECT_EQ(cc::find_latest_session_by_cwd(history.base(), "/Users/ann/app"), recent);

  // Both logs are now too old, and the search returns nothing instead of the least old one.
  ClaudeHistory::age(recent, 301);
  ClaudeHistory::age(older, 302);
  EXPECT_EQ(cc::find_latest_session_by_cwd(history.base(), "/Users/ann/app"), std::nullopt);

  // A modification time in the future still counts as recent; a folder without the leading "-"
  // matches the same directory.
  const auto ahead = history.write_log("Users-ann-app", "ahead.jsonl", {"{}"});
  ClaudeHistory::age(ahead, -3600);
  EXPECT_EQ(cc::find_latest_session_by_cwd(history.base(), "/Users/ann/app"), ahead);
  EXPECT_EQ(cc::find_latest_session_by_cwd(history.base() / "nowhere", "/Users/ann/app"), std::nullopt);
}

// The output is in lsof's field format, where a line starting with p gives a process id and the n
// lines after it name that process's files.
struct LsofCase {
  const char* name;
  std::string output;
  std::map<std::uint32_t, std::string> expected;
};

class LsofOutput : public ::testing::TestWithParam<LsofCase> {};

TEST_P(LsofOutput, MapsPidsToSessionLogs) { EXPECT_EQ(cc::parse_lsof_output(GetParam().output), GetParam().expected); }

// The names also become test names, so they may hold no spaces or punctuation. A rejected p line
// must also end the previous process: 4294967296 is 2^32, one more than 32 bits hold, and its
// y.jsonl must not land on process 9. A carriage return at the end of a path is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, LsofOutput,
    ::testing::Values(
        LsofCase{"OnlyClaudeLogs",
                 "p123\nf12\nn/Users/ann/.claude/projects/-Users-ann-app/s1.jsonl\np456\nn/tmp/x.jsonl\n",
                 {{123, "/Users/ann/.claude/projects/-Users-ann-app/s1.jsonl"}}},
        LsofCase{"LastLogWins",
                 "p7\nn/h/.claude/projects/-a/one.jsonl\r\nn/h/.claude/projects/-a/two.jsonl\n",
                 {{7, "/h/.claude/projects/-a/two.jsonl"}}},
        LsofCase{"BadPidMapsNothing", "pabc\nn/h/.claude/projects/-a/one.jsonl\n", {}},
        LsofCase{"PlusSignAndOverflow",
                 "p+9\nn/h/.claude/projects/-a/x.jsonl\np4294967296\nn/h/.claude/projects/-a/y.jsonl\n",
                 {{9, "/h/.claude/projects/-a/x.jsonl"}}},
        LsofCase{"NotALog", "p1\nn/h/.claude/projects/-a/x.json\nn.jsonl\n", {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ClaudeCodeLive, MapsAProcessToTheLogItHoldsOpen) {
  ClaudeHistory history;
  const auto log = history.write_log("-w", "open.jsonl", {"{}"});
  const auto other = history.write_log("-w", "other.txt", {"{}"});
  // The descriptor must stay open until the mapping is done, since the lookup sees just the files
  // held open at that moment.
  const int log_fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  const int other_fd = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(log_fd, 0);
  const auto self = static_cast<std::uint32_t>(::getpid());
  // The second id stands for a process that does not exist. It must be left out without spoiling
  // the result for the first.
  const auto mapped = cc::map_pids_to_session_files({self, 999'999'999});
  ::close(log_fd);
  ::close(other_fd);
  ASSERT_EQ(mapped.size(), 1u);
  // The system reports the resolved path, which differs from the one opened when the temporary
  // folder lies behind a link.
  EXPECT_EQ(mapped.at(self), fs::canonical(log).string());
  EXPECT_TRUE(cc::map_pids_to_session_files({}).empty());
}

}  // namespace
}  // namespace tessary::agent_tracker
