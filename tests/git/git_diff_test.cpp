// get_git_diff, get_commit_files and get_commit_diff against real repositories: which change is
// shown, the wholly-added form, old and new texts, paths that lead out of the work tree, commit
// hashes that are not hashes, and the repository's own scripts that must never run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "commands/git/git_views.hpp"
#include "git_repo.hpp"

namespace tessary::commands::git {
namespace {

using testing::GitRepo;

// Each test starts from a repository with one commit holding three small files, whose hash is kept
// in base_. A test then edits, stages or commits on top of that and calls the functions under test
// with the repository's path, so every call reads the state the test has just left on disk.
class GitDiffTest : public testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    repo_.write("tracked.txt", "one\n");
    repo_.write("same.txt", "a\n");
    repo_.write("doomed.txt", "last words\n");
    base_ = repo_.commit("base");
  }
  // The initializer calls folder() while the fixture is being constructed, so the repository
  // exists before SetUp runs and SetUp can write into it at once.
  GitRepo repo_{folder("repo")};
  std::string base_;
};

// The hunk header counts lines, not newline characters: "x\ny\n" gives +1,2, and the final newline
// adds neither a third "+" line nor a newline at the end of the diff. With nothing committed under
// this name, the old text is empty.
TEST_F(GitDiffTest, AnUntrackedFileIsShownAsWhollyAdded) {
  repo_.write("notes.txt", "x\ny\n");
  const auto d = get_git_diff(repo_.path(), "notes.txt");
  EXPECT_EQ(d.file_path, "notes.txt");
  EXPECT_EQ(d.diff, "--- /dev/null\n+++ b/notes.txt\n@@ -0,0 +1,2 @@\n+x\n+y");
  EXPECT_TRUE(d.is_new_file);
  EXPECT_FALSE(d.is_deleted);
  EXPECT_EQ(d.old_content, "");
  EXPECT_EQ(d.new_content, "x\ny\n");
}

// The path goes to get_git_diff exactly as get_git_status returned it, so a name still in git's
// quoted form would find no file. The old text is "hello" without its newline, because committed
// text comes back with its final newline removed.
TEST_F(GitDiffTest, ANameGitQuotesReachesItsDiff) {
  repo_.write("my notes ü.txt", "hello\n");
  repo_.commit("notes");
  repo_.write("my notes ü.txt", "hello\nworld\n");
  const auto status = get_git_status(repo_.path());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->files.size(), 1u);
  const auto d = get_git_diff(repo_.path(), status->files[0].path);
  EXPECT_NE(d.diff.find("\n+world"), std::string::npos) << d.diff;
  EXPECT_EQ(d.old_content, "hello");
}

// With no change to show, the whole file appears as added, yet the old text is still the committed
// one. The two sides differ in form: "a" from the commit has lost its newline, while "a\n" from
// disk is exact. A caller comparing them must allow for that.
TEST_F(GitDiffTest, ATrackedUnchangedFileIsAlsoShownAsWhollyAdded) {
  const auto d = get_git_diff(repo_.path(), "same.txt");
  EXPECT_EQ(d.diff, "--- /dev/null\n+++ b/same.txt\n@@ -0,0 +1,1 @@\n+a");
  EXPECT_EQ(d.old_content, "a");
  EXPECT_EQ(d.new_content, "a\n");
}

// The diff and the new text can describe different states. Once "two" is staged and "three" is
// only on disk, the diff stops at the staged change while new_content is still read from the work
// tree and holds all three lines.
TEST_F(GitDiffTest, TheStagedChangeComesBeforeTheUnstagedOne) {
  repo_.write("tracked.txt", "one\ntwo\n");
  auto d = get_git_diff(repo_.path(), "tracked.txt");
  EXPECT_NE(d.diff.find("\n+two"), std::string::npos) << d.diff;
  EXPECT_FALSE(d.is_new_file);
  EXPECT_EQ(d.old_content, "one");
  EXPECT_EQ(d.new_content, "one\ntwo\n");

  repo_.git({"add", "tracked.txt"});
  repo_.write("tracked.txt", "one\ntwo\nthree\n");
  d = get_git_diff(repo_.path(), "tracked.txt");
  EXPECT_NE(d.diff.find("\n+two"), std::string::npos);
  EXPECT_EQ(d.diff.find("three"), std::string::npos) << "the unstaged change was shown";
  EXPECT_EQ(d.new_content, "one\ntwo\nthree\n");
}

// git rm both stages the deletion and removes the file from disk, so the old text can come only
// from the commit.
TEST_F(GitDiffTest, ADeletedFileHasNoNewText) {
  repo_.git({"rm", "-q", "doomed.txt"});
  const auto d = get_git_diff(repo_.path(), "doomed.txt");
  EXPECT_TRUE(d.is_deleted);
  EXPECT_FALSE(d.is_new_file);
  EXPECT_EQ(d.old_content, "last words");
  EXPECT_EQ(d.new_content, "");
}

// A lone 0xE9 byte is Latin-1 and not valid UTF-8. Such a file gives an empty diff and empty new
// text, not a partly converted one.
TEST_F(GitDiffTest, FilesThatAreNotTextOrTooLargeAreUnreadable) {
  repo_.write("latin1.txt", "caf\xe9\n");
  auto d = get_git_diff(repo_.path(), "latin1.txt");
  EXPECT_EQ(d.diff, "");
  EXPECT_EQ(d.new_content, "");

  const std::string huge(9 * 1024 * 1024, 'z');
  repo_.write("huge.txt", huge);
  d = get_git_diff(repo_.path(), "huge.txt");
  EXPECT_EQ(d.diff, "");
  EXPECT_EQ(d.new_content, "");
  // Staged, git's own diff is beyond the cap too: still nothing, and no synthesised diff.
  repo_.git({"add", "huge.txt"});
  d = get_git_diff(repo_.path(), "huge.txt");
  EXPECT_EQ(d.diff, "");
  // The file is newly staged, but the flag stays false when the diff is over the cap.
  EXPECT_FALSE(d.is_new_file);
}

// The sizes bracket the cap: a text of 5 MiB is shown and one of 9 MiB is not. The cap applies to
// git's diff as well as to the file, so a file that fits can still be reported as too large.
TEST_F(GitDiffTest, AFileOverTheCapIsSaidToBeTooLargeWithItsSize) {
  const std::string huge(9 * 1024 * 1024, 'z');
  // Each line is 21 bytes, so the loop stops at 249661 lines, or 5242881 bytes, one byte past 5
  // MiB.
  const std::string big_lines = [] {
    std::string text;
    while (text.size() < 5 * 1024 * 1024) text += "a line of a big file\n";
    return text;
  }();
  repo_.write("kept.txt", big_lines);
  const auto with_big = repo_.commit("big");
  repo_.write("untracked.txt", huge);
  repo_.write("staged.txt", huge);
  repo_.git({"add", "staged.txt"});
  // Each side fits under the cap; the diff of one to the other does not.
  std::string changed = big_lines;
  // Every line contains an "a", so every line changes. The diff then holds each line twice with
  // its sign, 2 * 249661 * 22 = 10985084 bytes, about double either side. The replacement is byte
  // for byte, so the file's size stays the same.
  std::replace(changed.begin(), changed.end(), 'a', 'b');
  repo_.write("kept.txt", changed);
  struct Case {
    std::string file;
    GitDiffResult diff;
    std::uint64_t size;
  };
  // These three calls must run before the next commit, while the changes are still uncommitted.
  std::vector<Case> cases = {
      {"untracked.txt", get_git_diff(repo_.path(), "untracked.txt"), huge.size()},
      {"staged.txt", get_git_diff(repo_.path(), "staged.txt"), huge.size()},
      {"kept.txt", get_git_diff(repo_.path(), "kept.txt"), changed.size()},
  };
  const auto with_change = repo_.commit("changed");
  cases.push_back({"kept.txt in its commit", get_commit_diff(repo_.path(), with_change, "kept.txt"), changed.size()});
  cases.push_back({"staged.txt in its commit", get_commit_diff(repo_.path(), with_change, "staged.txt"), huge.size()});
  // This commit adds the same big file, so its diff holds each line once, about 5.5 MB, and stays
  // under the cap.
  const auto shown = get_commit_diff(repo_.path(), with_big, "kept.txt");
  EXPECT_FALSE(shown.too_large);
  EXPECT_EQ(shown.new_content + "\n", big_lines);
  for (const auto& c : cases) {
    EXPECT_TRUE(c.diff.too_large) << c.file;
    EXPECT_EQ(c.diff.size_bytes, c.size) << c.file;
    // The joined string is empty only if all three texts are, so no part of an oversized file is
    // returned.
    EXPECT_EQ(c.diff.diff + c.diff.old_content + c.diff.new_content, "") << c.file;
  }
  repo_.write("small.txt", "x\n");
  const auto small = get_git_diff(repo_.path(), "small.txt");
  EXPECT_FALSE(small.too_large);
  // The size is filled in only for a file that is too large; otherwise it stays zero.
  EXPECT_EQ(small.size_bytes, 0u);
}

// What counts is where a path ends up, not how it is spelled: a parent step, an absolute path, a
// linked file and a file below a linked directory all lead outside and give no text, while a link
// to a file inside is followed.
TEST_F(GitDiffTest, OnlyFilesInsideTheWorkTreeAreRead) {
  testing::write_file(folder("outside.txt"), "secret\n");
  std::filesystem::create_directories(folder("outside-dir"));
  testing::write_file(folder("outside-dir") / "x.txt", "secret too\n");
  repo_.write("inside.txt", "inside\n");
  std::filesystem::create_symlink(folder("outside.txt"), repo_.root() / "link-out");
  std::filesystem::create_symlink(folder("outside-dir"), repo_.root() / "dir-out");
  // A relative target is resolved from the link's own directory, so this one points to inside.txt
  // in the repository.
  std::filesystem::create_symlink("inside.txt", repo_.root() / "link-in");
  const std::pair<std::string, std::string> cases[] = {
      {"../outside.txt", ""},
      {folder("outside.txt").string(), ""},
      {"link-out", ""},
      {"dir-out/x.txt", ""},
      {"link-in", "inside\n"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    const auto d = get_git_diff(repo_.path(), path);
    EXPECT_EQ(d.new_content, expected) << path;
    // The diff itself need not be empty for these paths; it must only not contain the outside
    // file's text.
    if (expected.empty()) {
      EXPECT_EQ(d.diff.find("secret"), std::string::npos) << path;
    }
  }
}

// Read as a pathspec, this name is a glob that matches every file, so the diff would include the
// change to tracked.txt. Taken literally, it names one untracked file.
TEST_F(GitDiffTest, PathspecMagicInAFilePathIsTakenLiterally) {
  repo_.write("tracked.txt", "one\nchanged\n");
  repo_.write(":(glob)*", "odd name\n");
  const auto d = get_git_diff(repo_.path(), ":(glob)*");
  EXPECT_EQ(d.diff.find("changed"), std::string::npos) << d.diff;
  EXPECT_EQ(d.new_content, "odd name\n");
}

TEST_F(GitDiffTest, CommitFilesAndDiffs) {
  repo_.write("tracked.txt", "one\ntwo\n");
  repo_.write("new.txt", "fresh\n");
  std::filesystem::remove(repo_.root() / "doomed.txt");
  const auto second = repo_.commit("second");

  auto files = get_commit_files(repo_.path(), second);
  ASSERT_TRUE(files) << files.error();
  // The comparison is of whole vectors, so the order by path matters as well as the kinds of
  // change.
  const std::vector<CommitFileChange> expected = {
      {"doomed.txt", "deleted"}, {"new.txt", "added"}, {"tracked.txt", "modified"}};
  EXPECT_EQ(*files, expected);

  auto d = get_commit_diff(repo_.path(), second, "tracked.txt");
  EXPECT_NE(d.diff.find("\n+two"), std::string::npos);
  EXPECT_EQ(d.old_content, "one");
  // Both texts of a commit diff come from git and lack the final newline, unlike the new text of a
  // work tree diff.
  EXPECT_EQ(d.new_content, "one\ntwo");
  d = get_commit_diff(repo_.path(), second, "new.txt");
  EXPECT_TRUE(d.is_new_file);
  EXPECT_EQ(d.old_content, "");
  // A shortened hash works as well as a full one.
  d = get_commit_diff(repo_.path(), second.substr(0, 7), "doomed.txt");
  EXPECT_TRUE(d.is_deleted);
  EXPECT_EQ(d.new_content, "");

  // The first commit has no parent: its files and diff are against the empty tree.
  files = get_commit_files(repo_.path(), base_);
  ASSERT_TRUE(files) << files.error();
  const std::vector<CommitFileChange> first = {
      {"doomed.txt", "added"}, {"same.txt", "added"}, {"tracked.txt", "added"}};
  EXPECT_EQ(*files, first);
  d = get_commit_diff(repo_.path(), base_, "same.txt");
  // Here the diff is git's own: it writes "+1" for a single line, where the synthesised form
  // writes "+1,1". The search is for a substring because git puts its own header lines first.
  EXPECT_NE(d.diff.find("--- /dev/null\n+++ b/same.txt\n@@ -0,0 +1 @@\n+a"), std::string::npos) << d.diff;
  EXPECT_TRUE(d.is_new_file);
  EXPECT_EQ(d.old_content, "");
  EXPECT_EQ(d.new_content, "a");
}

// Each file has three versions, "old", "in commit" and "in work tree", so the added line shows
// which pair was compared. The names include characters git quotes or escapes in its lists, and a
// leading dash that could be taken for an option; each must come back from the list in a form the
// diff call accepts.
TEST_F(GitDiffTest, EveryFileNameGoesFromEachListToItsDiff) {
  const std::set<std::string> names = {"with space.txt", "\xc3\xbc.txt",   "say \"hi\".txt",
                                       "back\\slash.txt", "new\nline.txt", "-leading.txt"};
  for (const auto& name : names) repo_.write(name, "old\n");
  repo_.commit("names");
  for (const auto& name : names) repo_.write(name, "old\nin commit\n");
  const auto second = repo_.commit("changed");
  for (const auto& name : names) repo_.write(name, "old\nin commit\nin work tree\n");

  auto files = get_commit_files(repo_.path(), second);
  ASSERT_TRUE(files) << files.error();
  std::set<std::string> listed;
  for (const auto& file : *files) {
    listed.insert(file.path);
    const auto d = get_commit_diff(repo_.path(), second, file.path);
    EXPECT_NE(d.diff.find("\n+in commit"), std::string::npos) << file.path << "\n" << d.diff;
    EXPECT_EQ(d.new_content + "\n", repo_.git({"show", "--end-of-options", second + ":" + file.path}));
    // The "^" picks the commit's parent, which is the old side of its diff.
    EXPECT_EQ(d.old_content + "\n", repo_.git({"show", "--end-of-options", second + "^:" + file.path}));
  }
  EXPECT_EQ(listed, names);

  const auto status = get_git_status(repo_.path());
  ASSERT_TRUE(status) << status.error();
  listed.clear();
  for (const auto& file : status->files) {
    listed.insert(file.path);
    const auto d = get_git_diff(repo_.path(), file.path);
    EXPECT_NE(d.diff.find("\n+in work tree"), std::string::npos) << file.path << "\n" << d.diff;
    EXPECT_EQ(d.new_content, testing::read_file(repo_.root() / file.path));
    EXPECT_EQ(d.old_content + "\n", repo_.git({"show", "--end-of-options", "HEAD:" + file.path}));
  }
  EXPECT_EQ(listed, names);
}

// Both branches gain a commit of their own, so git cannot fast-forward and has to create a commit
// with two parents. The result is an empty list, not an error.
TEST_F(GitDiffTest, AMergeCommitListsNoFiles) {
  repo_.git({"checkout", "-q", "-b", "side"});
  repo_.write("side.txt", "side\n");
  repo_.commit("side");
  repo_.git({"checkout", "-q", "main"});
  repo_.write("main.txt", "main\n");
  repo_.commit("main");
  repo_.git({"merge", "-q", "--no-edit", "side"});
  auto files = get_commit_files(repo_.path(), repo_.head());
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(files->empty());
}

// A hash needs 4 to 64 hexadecimal digits: "abc" is too short and 65 digits are too many. A
// well-formed hash that names no commit passes this check and fails later with a different error.
TEST_F(GitDiffTest, OnlyHexadecimalHashesReachGit) {
  const std::string missing40(40, 'e');
  const std::string hex64(64, 'a');
  struct Case {
    std::string hash;
    bool valid;
  };
  const Case cases[] = {{"-p", false},        {"--output=x", false}, {"HEAD", false}, {"abc", false},
                        {base_ + "0", true},   {base_, true},         {missing40, true}, {hex64, true},
                        {base_.substr(0, 4), true}, {std::string(65, 'a'), false}};
  for (const auto& c : cases) {
    const auto files = get_commit_files(repo_.path(), c.hash);
    const auto d = get_commit_diff(repo_.path(), c.hash, "same.txt");
    if (!c.valid) {
      ASSERT_FALSE(files) << c.hash;
      EXPECT_EQ(files.error(), "Invalid commit hash: " + c.hash);
      // get_commit_diff has no error to return, so a rejected hash gives a result with the path
      // set and the texts empty.
      EXPECT_EQ(d.file_path, "same.txt");
      EXPECT_EQ(d.diff + d.old_content + d.new_content, "") << c.hash;
    } else if (c.hash == base_ || c.hash == base_.substr(0, 4)) {
      EXPECT_TRUE(files) << c.hash;
    } else {
      ASSERT_FALSE(files) << c.hash;
      EXPECT_FALSE(files.error().starts_with("Invalid commit hash")) << files.error();
      EXPECT_FALSE(files.error().empty());
    }
  }
  // Had "--output=x" reached git as an option, it could have left a file of that name here.
  EXPECT_FALSE(std::filesystem::exists(repo_.root() / "x"));
}

// Writes an executable script that appends a line to the marker file, creating it if needed, so
// the marker's existence proves a run. The returned path is used as the value of a git setting.
std::string write_marker_script(const std::filesystem::path& script, const std::filesystem::path& marker) {
  testing::write_file(script, "#!/bin/sh\necho ran >> '" + marker.string() + "'\nexit 0\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script.string();
}

TEST_F(GitDiffTest, TheRepositorysScriptsNeverRunAndTheIndexIsNeverWritten) {
  const auto marker = folder("marker");
  repo_.git({"config", "core.fsmonitor", write_marker_script(folder("fsmonitor.sh"), marker)});
  repo_.git({"config", "diff.external", write_marker_script(folder("external.sh"), marker)});
  repo_.git({"config", "diff.conv.textconv", write_marker_script(folder("textconv.sh"), marker)});
  // The textconv command applies only to files whose attributes name its diff driver, so this line
  // ties the .txt files to "conv".
  repo_.write(".gitattributes", "*.txt diff=conv\n");
  repo_.write("tracked.txt", "one\ntwo\n");
  const auto second = repo_.commit("second");
  repo_.write("tracked.txt", "one\ntwo\nthree\n");
  // The fixture works: the user's own git runs them.
  testing::run_command({"git", "-C", repo_.path(), "diff"});
  ASSERT_TRUE(std::filesystem::exists(marker));
  // The marker must go before the calls below, so that finding it afterwards can only mean that
  // one of them ran a script.
  std::filesystem::remove(marker);

  // A stat change without a content change: a status that refreshes the index rewrites it.
  std::filesystem::last_write_time(repo_.root() / "same.txt",
                                   std::filesystem::last_write_time(repo_.root() / "same.txt") + std::chrono::hours(1));
  const auto index = repo_.root() / ".git" / "index";
  // The snapshot follows the last plain git command, since such a command may refresh the index
  // itself. Both bytes and time are kept: a rewrite with identical content would show only in the
  // time.
  const std::string index_before = testing::read_file(index);
  const auto index_time = std::filesystem::last_write_time(index);

  ASSERT_TRUE(get_git_status(repo_.path()));
  const auto d = get_git_diff(repo_.path(), "tracked.txt");
  EXPECT_NE(d.diff.find("+three"), std::string::npos) << d.diff;
  const auto c = get_commit_diff(repo_.path(), second, "tracked.txt");
  EXPECT_NE(c.diff.find("+two"), std::string::npos) << c.diff;
  EXPECT_EQ(c.new_content, "one\ntwo");
  ASSERT_TRUE(get_commit_files(repo_.path(), second));
  ASSERT_TRUE(get_git_log(repo_.path(), 5));

  EXPECT_FALSE(std::filesystem::exists(marker)) << testing::read_file(marker);
  EXPECT_EQ(testing::read_file(index), index_before);
  EXPECT_EQ(std::filesystem::last_write_time(index), index_time);
  EXPECT_FALSE(std::filesystem::exists(repo_.root() / ".git" / "index.lock"));
}

// A git that cannot be started is reported in different ways: status succeeds with is_repo false,
// the log succeeds but is empty, the file list fails with the system's message, and the diff comes
// back empty.
TEST_F(GitDiffTest, WithoutGitOnThePathNothingIsARepository) {
  // The value is copied because the pointer from getenv may no longer be valid after setenv.
  const std::string path = getenv("PATH");
  setenv("PATH", folder("no-such-bin").c_str(), 1);
  const auto status = get_git_status(repo_.path());
  const auto log = get_git_log(repo_.path(), std::nullopt);
  const auto files = get_commit_files(repo_.path(), base_);
  const auto d = get_git_diff(repo_.path(), "same.txt");
  // PATH is restored before the first assertion, because a failing ASSERT returns at once and
  // would leave later tests in this process without git.
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->is_repo);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty());
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error(), "Failed to run git: No such file or directory");
  EXPECT_EQ(d.diff + d.new_content + d.old_content, "");
}

}  // namespace
}  // namespace tessary::commands::git
