// Real repositories made at test time: a work tree under a fresh temp folder, commits with a fixed
// author and date, and a private HOME so that no one's own git configuration takes part.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace tessary::testing {

class GitRepo {
 public:
  // A new repository with main as its branch, in `folder` (created).
  explicit GitRepo(std::filesystem::path folder) : root_(std::move(folder)) {
    std::filesystem::create_directories(root_);
    git({"init", "-q", "-b", "main"});
  }

  const std::filesystem::path& root() const { return root_; }
  std::string path() const { return root_.string(); }

  // Runs git in the work tree; a failure fails the test.
  std::string git(const std::vector<std::string>& args, const std::string& input = "") const {
    std::vector<std::string> argv{"git", "-C", root_.string(), "-c", "user.name=Ada Tester",
                                  "-c", "user.email=ada@example.com", "-c", "commit.gpgsign=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandOutput output = run_command(argv, input);
    EXPECT_EQ(output.exit_code, 0) << "git " << args.front() << ": " << output.err;
    return output.out;
  }

  void write(const std::string& relative, const std::string& content) const { write_file(root_ / relative, content); }

  // Stages everything and commits; answers the new commit's hash.
  std::string commit(const std::string& message) const {
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "-m", message});
    return head();
  }

  std::string head() const {
    auto hash = git({"rev-parse", "HEAD"});
    while (!hash.empty() && hash.back() == '\n') hash.pop_back();
    return hash;
  }

 private:
  std::filesystem::path root_;
};

// Every git test runs with a private HOME and fixed commit dates.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("GIT_AUTHOR_DATE", "1700000000 +0000", 1);
    setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }

  std::filesystem::path folder(const std::string& name) const { return home_.root() / name; }

  TempHome home_;
};

}  // namespace tessary::testing
