// run_git: how a run's outcome becomes a text or an error, the output cap with the count of what
// went past it, and the time limit that ends the whole process group.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "commands/git/run_git.hpp"
#include "git_repo.hpp"

namespace tessary::commands::git {
namespace {

using testing::GitRepo;

class RunGitTest : public testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    repo_.write("big.txt", std::string(10'000, 'a'));
    repo_.write("spaced.txt", "  leading\n\n\n");
    repo_.commit("base");
  }
  GitRepo repo_{folder("repo")};
};

TEST_F(RunGitTest, OutputKeepsLeadingWhiteSpaceAndLosesTrailing) {
  auto out = run_git(repo_.path(), {"cat-file", "-p", "HEAD:spaced.txt"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "  leading");
}

TEST_F(RunGitTest, StandardInputIsEmpty) {
  // The hash of the empty blob: git read nothing and was not left waiting.
  EXPECT_EQ(run_git(repo_.path(), {"hash-object", "--stdin"}).value_or(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
}

TEST_F(RunGitTest, AFailureIsGitsOwnMessage) {
  auto out = run_git(repo_.path(), {"rev-parse", "--verify", "-q", "no-such-ref"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "");
  out = run_git(repo_.path(), {"cat-file", "-p", "HEAD:missing.txt"});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("fatal: ")) << out.error();
  EXPECT_FALSE(out.error().ends_with("\n"));
  out = run_git("", {"status"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Failed to run git: no folder given");
}

TEST_F(RunGitTest, OutputPastTheCapIsCountedAndIsAnErrorForWholeReads) {
  const GitLimits limits{1000, kGitTimeLimit};
  auto capped = run_git_capped(repo_.path(), {"cat-file", "-p", "HEAD:big.txt"}, limits);
  ASSERT_TRUE(capped) << capped.error();
  EXPECT_EQ(capped->text, std::string(1000, 'a'));
  EXPECT_EQ(capped->bytes_past_cap, 9000u);
  EXPECT_FALSE(capped->complete());
  auto whole = run_git(repo_.path(), {"cat-file", "-p", "HEAD:big.txt"}, limits);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), kGitOutputTooLarge);
  capped = run_git_capped(repo_.path(), {"cat-file", "-p", "HEAD:big.txt"});
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->complete());
  EXPECT_EQ(capped->text.size(), 10'000u);
}

TEST_F(RunGitTest, TheTimeLimitEndsGitAndWhatItStarted) {
  const auto pid_file = folder("child.pid");
  const GitLimits limits{kGitOutputCap, std::chrono::milliseconds(300)};
  auto out = run_git(repo_.path(),
                     {"-c", "alias.nap=!echo $$ > '" + pid_file.string() + "'; exec sleep 30", "nap"}, limits);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "git did not finish within 300 ms");
  // Killed with its group: gone, or a zombie waiting for its new parent to reap it (the kill is
  // delivered asynchronously, so allow it a moment to land).
  const std::string stat_path = "/proc/" + std::to_string(std::stoi(testing::read_file(pid_file))) + "/stat";
  std::string state;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto stat = testing::read_file(stat_path);
    state = stat.empty() ? std::string("gone") : stat.substr(stat.rfind(')') + 2, 1);
    if (state == "gone" || state == "Z") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(state == "gone" || state == "Z") << "the alias's command is still " << state;
}

}  // namespace
}  // namespace tessary::commands::git
