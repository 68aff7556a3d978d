// get_git_status and get_git_log against real repositories: porcelain words from real states,
// branch names on and off a branch, the distance to an upstream, log limits and message bodies.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "commands/git/git_views.hpp"
#include "git_repo.hpp"

namespace tessary::commands::git {
namespace {

using testing::GitRepo;

// Checks how repository states become status and log records. The porcelain parser is first tested
// alone on single lines; the other tests build repositories in the fixture's temp home, bring them
// into a known state with git commands and file edits, and compare what the views return. Commit
// dates are fixed by the fixture, except in the imported history, which carries its own.
class GitStatusTest : public testing::GitTest {};

TEST(PorcelainLine, ReadsTheIndexAndWorkTreeColumns) {
  struct Case {
    std::string_view line;
    std::optional<GitFileChange> change;
  };
  // The first column is the index and the second the work tree, so "R " is staged only, " M"
  // unstaged only and "MM" both. A rename or copy keeps the text after the first arrow: "a -> b ->
  // c" gives "b -> c". Quoted paths are unescaped, with octal escapes as bytes: \303\274 becomes
  // 0xC3 0xBC, and an arrow inside quotes does not split. Unknown letters such as "XY" count as
  // modified, and a line without a path gives nothing.
  const Case cases[] = {
      {"R  old.txt -> new.txt", GitFileChange{"new.txt", "renamed", true, false}},
      {"?? dir/a.txt", GitFileChange{"dir/a.txt", "untracked", false, true}},
      {" M a.txt", GitFileChange{"a.txt", "modified", false, true}},
      {"MM a.txt", GitFileChange{"a.txt", "modified", true, true}},
      {"AD a.txt", GitFileChange{"a.txt", "added", true, true}},
      {"UU a.txt", GitFileChange{"a.txt", "conflict", true, true}},
      {"!! build/", GitFileChange{"build/", "ignored", true, true}},
      {"C  a -> b -> c", GitFileChange{"b -> c", "copied", true, false}},
      {"?? \"a b.txt\"", GitFileChange{"a b.txt", "untracked", false, true}},
      {R"(?? "\303\274 \"q\"\t.txt")", GitFileChange{"\xc3\xbc \"q\"\t.txt", "untracked", false, true}},
      {R"(R  "old -> x" -> "new name")", GitFileChange{"new name", "renamed", true, false}},
      {"XY a", GitFileChange{"a", "modified", true, true}},
      {"M ", std::nullopt},
      {"MM ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_porcelain_status(c.line), c.change) << c.line;
}

TEST_F(GitStatusTest, WordsComeFromRealWorkingTreeStates) {
  GitRepo repo(folder("repo"));
  repo.write("old.txt", "a file that will be renamed\nwith a few lines\nof text\n");
  repo.write("mm.txt", "one\n");
  repo.write("gone.txt", "bye\n");
  repo.write("kind.txt", "a plain file\n");
  repo.write("conflict.txt", "base\n");
  repo.commit("base");
  // Both branches change the same line of conflict.txt from a common base, so the merge below
  // cannot settle it.
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("conflict.txt", "theirs\n");
  repo.commit("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.write("conflict.txt", "ours\n");
  repo.commit("ours");
  // Run directly because a conflicting merge exits non-zero, which repo.git would report as a test
  // failure. It must come before the staged changes below, since git refuses to merge when the
  // index differs from HEAD.
  testing::run_command({"git", "-C", repo.path(), "-c", "user.name=A", "-c", "user.email=a@example.com", "merge", "-q",
                        "other"});  // stops on the conflict

  repo.git({"mv", "old.txt", "new.txt"});
  repo.write("dir/a.txt", "untracked\n");
  repo.write("dir/ü b.txt", "untracked\n");
  // Staging the second line and then writing a third without staging it gives the file a change in
  // both columns.
  repo.write("mm.txt", "one\ntwo\n");
  repo.git({"add", "mm.txt"});
  repo.write("mm.txt", "one\ntwo\nthree\n");
  repo.write("ad.txt", "added then removed\n");
  repo.git({"add", "ad.txt"});
  std::filesystem::remove(repo.root() / "ad.txt");
  std::filesystem::remove(repo.root() / "gone.txt");
  // Replacing a tracked plain file by a symbolic link changes its type, not just its content.
  std::filesystem::remove(repo.root() / "kind.txt");
  std::filesystem::create_symlink("mm.txt", repo.root() / "kind.txt");

  auto status = get_git_status(repo.path());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->is_repo);
  EXPECT_EQ(status->repo_root, std::filesystem::canonical(repo.root()).string());
  EXPECT_EQ(status->branch, "main");
  // Keyed by path so that the order of the files does not matter. A path listed twice would
  // collapse into one entry here, which is why the list's own size is compared as well.
  std::map<std::string, std::tuple<std::string, bool, bool>> seen;
  for (const auto& f : status->files) seen[f.path] = {f.status, f.staged, f.unstaged};
  const std::map<std::string, std::tuple<std::string, bool, bool>> expected = {
      {"new.txt", {"renamed", true, false}},    {"dir/a.txt", {"untracked", false, true}},
      {"mm.txt", {"modified", true, true}},     {"ad.txt", {"added", true, true}},
      {"conflict.txt", {"conflict", true, true}}, {"kind.txt", {"type-changed", false, true}},
      {"gone.txt", {"deleted", false, true}},   {"dir/ü b.txt", {"untracked", false, true}},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(status->files.size(), expected.size());
}

TEST_F(GitStatusTest, AFolderOutsideAnyRepositoryIsNoRepository) {
  std::filesystem::create_directories(folder("plain"));
  auto status = get_git_status(folder("plain").string());
  // Being outside a repository is a successful answer with empty fields, not an error, and the
  // same holds for the log below.
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->is_repo);
  EXPECT_EQ(status->repo_root, "");
  EXPECT_EQ(status->branch, "");
  EXPECT_EQ(status->ahead, 0u);
  EXPECT_EQ(status->behind, 0u);
  EXPECT_TRUE(status->files.empty());
  auto log = get_git_log(folder("plain").string(), std::nullopt);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty());
}

TEST_F(GitStatusTest, ADetachedHeadIsNamedByATagThatContainsItOrByItsShortHash) {
  GitRepo repo(folder("repo"));
  repo.write("a.txt", "1\n");
  const auto first = repo.commit("first");
  repo.write("a.txt", "2\n");
  repo.commit("second");
  repo.git({"tag", "v1.0"});
  repo.git({"checkout", "-q", "--detach", first});
  // The tag sits on the second commit and HEAD on its parent, hence one step back from v1.0.
  EXPECT_EQ(get_git_status(repo.path())->branch, "v1.0~1");

  GitRepo untagged(folder("untagged"));
  untagged.write("a.txt", "1\n");
  untagged.commit("first");
  untagged.git({"checkout", "-q", "--detach"});
  auto short_hash = untagged.git({"rev-parse", "--short", "HEAD"});
  // repo.git returns the output with its newline, which the branch name does not have.
  short_hash.pop_back();
  EXPECT_EQ(get_git_status(untagged.path())->branch, short_hash);
}

TEST_F(GitStatusTest, CountsCommitsAheadOfAndBehindTheUpstream) {
  GitRepo origin(folder("origin"));
  origin.write("a.txt", "1\n");
  origin.commit("one");
  origin.write("a.txt", "2\n");
  origin.commit("two");
  // The bare clone serves as the upstream; cloning it again gives a main branch that tracks it.
  testing::run_command({"git", "clone", "-q", "--bare", origin.path(), folder("bare.git").string()});
  testing::run_command({"git", "clone", "-q", folder("bare.git").string(), folder("work").string()});
  // The folder is already a clone; running git init on it again keeps its commits and its remote.
  GitRepo work(folder("work"));
  EXPECT_EQ(get_git_status(work.path())->ahead, 0u);
  // Drops "two" from the local branch while the remote-tracking branch keeps it, which makes the
  // one commit behind; the two local commits that follow are the two ahead.
  work.git({"reset", "-q", "--hard", "HEAD~1"});
  work.write("b.txt", "local\n");
  work.commit("local one");
  work.write("b.txt", "local 2\n");
  work.commit("local two");
  const auto status = get_git_status(work.path());
  EXPECT_EQ(status->ahead, 2u);
  EXPECT_EQ(status->behind, 1u);

  // Without an upstream both are 0.
  work.git({"checkout", "-q", "-b", "topic"});
  EXPECT_EQ(get_git_status(work.path())->ahead, 0u);
  EXPECT_EQ(get_git_status(work.path())->behind, 0u);
}

// 105 commits in one process.
void import_commits(const GitRepo& repo, int count) {
  std::string stream;
  for (int i = 0; i < count; ++i) {
    const std::string message = "commit " + std::to_string(i) + "\n";
    // The data count must be the exact byte length of the message: "commit 7\n" is 9. Later
    // commits name no parent, as fast-import takes the branch's current tip. Times rise by one
    // second, so commit 104 is the newest, at 1700000104. Without an author line the committer is
    // the author too.
    stream += "commit refs/heads/main\ncommitter Ada Tester <ada@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata " + std::to_string(message.size()) + "\n" + message + "\n";
  }
  repo.git({"fast-import", "--quiet"}, stream);
  // fast-import moves the branch without touching the index or work tree, so both are brought in
  // line with it.
  repo.git({"reset", "-q", "--hard"});
}

TEST_F(GitStatusTest, LogLimitsAreCappedAtAHundredAndDefaultToTwenty) {
  GitRepo repo(folder("repo"));
  import_commits(repo, 105);
  // No limit means 20 and 500 is cut to 100, while an explicit 0 gives no entries rather than the
  // default. The 105 commits are enough to show the cap.
  const std::pair<std::optional<std::uint32_t>, std::size_t> cases[] = {
      {std::nullopt, 20}, {500, 100}, {100, 100}, {3, 3}, {0, 0}};
  for (const auto& [limit, expected] : cases) {
    auto log = get_git_log(repo.path(), limit);
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->size(), expected) << (limit ? std::to_string(*limit) : "none");
  }
  const auto newest = get_git_log(repo.path(), 1)->front();
  EXPECT_EQ(newest.hash, repo.head());
  EXPECT_TRUE(newest.hash.starts_with(newest.short_hash));
  // Git lengthens a short hash when seven digits are ambiguous, so only the minimum is fixed.
  EXPECT_GE(newest.short_hash.size(), 7u);
  EXPECT_EQ(newest.message, "commit 104");
  EXPECT_EQ(newest.author, "Ada Tester");
  EXPECT_EQ(newest.timestamp, 1700000104);
  EXPECT_EQ(newest.body, "");
}

TEST_F(GitStatusTest, ABodyIsTheWholeMessageOnlyWhenThereIsMoreThanTheSubject) {
  GitRepo repo(folder("repo"));
  repo.write("a.txt", "1\n");
  repo.commit("Only a subject");
  repo.write("a.txt", "2\n");
  repo.commit("Fix the parser\n\nIt read one byte too many.\n  Indented line.\n");
  auto log = get_git_log(repo.path(), std::nullopt);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  // Both commits have the same date, but the log still starts at HEAD and reaches a parent only
  // through its child, so the newer one comes first.
  EXPECT_EQ((*log)[0].message, "Fix the parser");
  // The body repeats the subject and keeps the inner indentation; only the final newline is gone.
  EXPECT_EQ((*log)[0].body, "Fix the parser\n\nIt read one byte too many.\n  Indented line.");
  EXPECT_EQ((*log)[1].message, "Only a subject");
  EXPECT_EQ((*log)[1].body, "");
}

TEST_F(GitStatusTest, ARepositoryWithoutCommitsHasAnEmptyLog) {
  GitRepo repo(folder("repo"));
  // HEAD names a branch that has no commit yet, a state in which git log itself fails; the view is
  // expected to succeed with no entries.
  auto log = get_git_log(repo.path(), 5);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty());
}

}  // namespace
}  // namespace tessary::commands::git
