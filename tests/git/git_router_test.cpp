// The git views through the command router, as a page calls them: asynchronous, with the records'
// JSON keys in order, and errors as their texts.
#include <gtest/gtest.h>

#include "app/router.hpp"
#include "git_repo.hpp"

namespace tessary::app {
namespace {

using testing::GitRepo;

// Checks git views end to end through the router: SetUp sets the fixed dates before any commit is
// made, then binds the commands, and the test sends JSON requests by command name. Replies are
// compared as whole text where key order matters and by key for the diff. One repository serves
// all the calls, so its two commits and a later uncommitted edit decide every expected value.
class GitRouterTest : public testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    bind_all_commands(router_);
  }
  // Declared before router_, which is constructed with a reference to it and so must also be
  // destroyed first.
  Runtime runtime_{2, 1};
  Router router_{runtime_};
};

TEST_F(GitRouterTest, AnswersWithTheRecordsAsThePageReadsThem) {
  GitRepo repo(folder("repo"));
  repo.write("a.txt", "1\n");
  repo.commit("first");
  repo.write("a.txt", "2\n");
  const auto hash = repo.commit("second");
  // Left uncommitted, so status has one unstaged change and the diff has two sides.
  repo.write("a.txt", "3\n");
  const auto root = std::filesystem::canonical(repo.root()).string();

  auto status = router_.call("get_git_status", Json{{"path", repo.path()}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(reply_to_text(*status), R"({"isRepo":true,"repoRoot":")" + root +
                                        R"(","branch":"main","ahead":0,"behind":0,"files":[{"path":"a.txt",)"
                                        R"("status":"modified","staged":false,"unstaged":true}]})");
  auto log = router_.call("get_git_log", Json{{"path", repo.path()}, {"limit", 1}});
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(reply_to_text(*log), R"([{"hash":")" + hash + R"(","shortHash":")" + hash.substr(0, 7) +
                                     R"(","message":"second","author":"Ada Tester","timestamp":1700000000,"body":""}])");
  auto diff = router_.call("get_git_diff", Json{{"repoRoot", repo.path()}, {"filePath", "a.txt"}});
  ASSERT_TRUE(diff) << diff.error();
  // The committed side is expected without its final newline, the work tree side with it.
  EXPECT_EQ((*diff)["oldContent"], "2");
  EXPECT_EQ((*diff)["newContent"], "3\n");
  auto files = router_.call("get_commit_files", Json{{"repoPath", repo.path()}, {"commitHash", hash}});
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(reply_to_text(*files), R"([{"path":"a.txt","status":"modified"}])");
  // A hash that reads as an option gives an empty diff here, while get_commit_files below answers
  // with an error.
  auto commit = router_.call("get_commit_diff",
                             Json{{"repoPath", repo.path()}, {"commitHash", "-p"}, {"filePath", "a.txt"}});
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ(reply_to_text(*commit),
            R"({"filePath":"a.txt","diff":"","oldContent":"","newContent":"","isNewFile":false,"isDeleted":false,)"
            R"("tooLarge":false,"sizeBytes":0})");
  auto refused = router_.call("get_commit_files", Json{{"repoPath", repo.path()}, {"commitHash", "--all"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid commit hash: --all");
}

}  // namespace
}  // namespace tessary::app
