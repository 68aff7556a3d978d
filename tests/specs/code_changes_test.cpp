// The code changes shown to the verifier, on real repositories made at test time: every form, the
// two size thresholds on both sides, the fallbacks and the top files. Expected texts are built
// from git's own output for the same range.
#include "commands/spec_verification/code_changes.hpp"
#include "git/git_repo.hpp"

namespace tessary::commands::specs {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;

// Each copy ends in a newline, so the count is also the number of lines git reports as added or
// removed.
std::string lines(const std::string& line, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\n";
  return out;
}

class CodeChangesTest : public testing::GitTest {
 protected:
  // The reduced form as it must read, from git's own statistics and file diffs.
  static std::string reduced(const GitRepo& repo, const std::string& headline, const std::string& range,
                             const std::vector<std::string>& files) {
    // The order of the files is part of the expected text, so callers list them as the code under
    // test ranks them.
    std::string text = headline + "\n\n" + repo.git({"diff", "--stat", range}) + "\n";
    for (const auto& file : files) text += "\n--- " + file + " ---\n" + repo.git({"diff", range, "--", file}) + "\n";
    return text;
  }
};

// The count is insertions plus deletions from the summary: 40 + 2 gives 42. The per-file line and
// the number of files add nothing. A number too large for 64 bits counts as zero, which leaves 3
// in that case, and text without a summary gives 0.
TEST(ChangedLineCount, ReadsTheSummaryLine) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {" a | 2 +-\n 3 files changed, 40 insertions(+), 2 deletions(-)\n", 42},
      {" 1 file changed, 7 deletions(-)\n", 7},
      {" 1 file changed, 7 insertions(+)\r\n", 7},
      {" 2 files changed, 4000 insertions(+), 1000 deletions(-)", 5000},
      {" 1 file changed, 99999999999999999999999 insertions(+), 3 deletions(-)", 3},
      {"only 1 number\n", 0},
      {"", 0},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(changed_line_count(text), count) << text;
}

// Replacing 1000 lines with 4000 others changes 5000 lines, which still gets the full diff; 4001
// makes 5001 and the reduced form. The lines are one character long, so the diff stays far below
// 80000 bytes and only the line limit can decide.
TEST_F(CodeChangesTest, PastFiveThousandChangedLinesShowsTheStatisticsAndTopFiles) {
  for (const int added : {4000, 4001}) {
    SCOPED_TRACE(added);
    GitRepo repo(folder("repo" + std::to_string(added)));
    repo.write("big.txt", lines("d", 1000));
    const std::string start = repo.commit("first");
    repo.write("big.txt", lines("i", added));
    repo.commit("second");
    const std::string range = start + "..HEAD";
    const CodeChanges changes = collect_git_diff(repo.path(), start);
    if (added == 4000) {
      EXPECT_EQ(changes.text, repo.git({"diff", range}));
      EXPECT_FALSE(changes.truncated);
    } else {
      EXPECT_EQ(changes.text,
                reduced(repo, "(Large diff: 5001 lines changed. Showing stat + top 5 files)", range, {"big.txt"}));
      EXPECT_TRUE(changes.truncated);
    }
  }
}

TEST_F(CodeChangesTest, PastEightyThousandBytesShowsTheStatisticsAndTopFiles) {
  GitRepo repo(folder("repo"));
  repo.write("a.txt", "x\n");
  const std::string start = repo.commit("first");
  const std::string range = start + "..HEAD";
  repo.write("a.txt", "x\n" + std::string(1000, 'y') + "\n");
  repo.commit("probe");
  // The probe commit measures what the diff holds besides the 1000 filler characters: headers,
  // hunk line and context. If that were 130 bytes, 79870 characters would make a diff of exactly
  // 80000.
  const std::size_t frame = repo.git({"diff", range}).size() - 1000;
  for (const std::size_t size : {std::size_t{80000}, std::size_t{80001}}) {
    SCOPED_TRACE(size);
    // Each commit replaces the same long line, and the range still begins at the first commit, so
    // the diff keeps one added line and only its length varies.
    repo.write("a.txt", "x\n" + std::string(size - frame, 'y') + "\n");
    repo.commit("grow");
    const std::string diff = repo.git({"diff", range});
    // Guards the arithmetic above: a diff of another size would no longer test the edge of the
    // limit.
    ASSERT_EQ(diff.size(), size);
    const CodeChanges changes = collect_git_diff(repo.path(), start);
    if (size == 80000) {
      EXPECT_EQ(changes.text, diff);
      EXPECT_FALSE(changes.truncated);
    } else {
      EXPECT_EQ(changes.text,
                reduced(repo, "(Diff truncated: 80001 chars. Showing stat + top 5 files)", range, {"a.txt"}));
      EXPECT_TRUE(changes.truncated);
    }
  }
}

TEST_F(CodeChangesTest, ADiffPastTheRunnersCapIsStillTheTruncatedForm) {
  GitRepo repo(folder("repo"));
  repo.write("a.txt", "x\n");
  const std::string start = repo.commit("first");
  // 9 MiB of short lines: beyond the runner's 8 MiB cap, but fewer than 5000 changed lines.
  repo.write("a.txt", "x\n" + lines(std::string(3 * 1024 * 1024, 'z'), 3));
  repo.commit("huge");
  const CodeChanges changes = collect_git_diff(repo.path(), start);
  // The headline must give the size of git's complete output, not the size at which the runner
  // stops reading.
  const std::size_t size = repo.git({"diff", start + "..HEAD"}).size();
  EXPECT_TRUE(changes.text.starts_with("(Diff truncated: " + std::to_string(size) + " chars."))
      << changes.text.substr(0, 80);
  EXPECT_TRUE(changes.truncated);
}

// Goes through the fallbacks in order: an empty commit range leads to uncommitted changes, and a
// clean tree without a start leads to the last ten commits.
TEST_F(CodeChangesTest, FallsBackToUncommittedThenToTheLastCommits) {
  GitRepo edited(folder("edited"));
  edited.write("a.txt", "1\n");
  const std::string head = edited.commit("first");
  edited.write("a.txt", "2\n");
  edited.write("untracked-secret.txt", "new\n");
  // The start is HEAD itself, so the range is empty and the edit in the working tree is shown
  // under a headline. Git's diff leaves out untracked files, so the new file must not appear.
  const CodeChanges uncommitted = collect_git_diff(edited.path(), head);
  EXPECT_EQ(uncommitted.text, "(Uncommitted changes)\n" + edited.git({"diff", "HEAD"}));
  EXPECT_EQ(uncommitted.text.find("untracked-secret"), std::string::npos);
  EXPECT_FALSE(uncommitted.truncated);

  GitRepo staged(folder("staged"));
  staged.write("a.txt", "1\n");
  staged.commit("first");
  staged.write("a.txt", "2\n");
  staged.git({"add", "a.txt"});
  // Proves the edit is only in the index, where a plain diff misses it and a diff against HEAD
  // finds it. With no start given, the text carries no headline.
  ASSERT_EQ(staged.git({"diff", "--stat"}), "");
  EXPECT_EQ(collect_git_diff(staged.path(), std::nullopt).text, staged.git({"diff", "HEAD"}));

  // Eleven commits are the fewest that work here, because the range begins at the parent of the
  // tenth commit from the end.
  GitRepo eleven(folder("eleven"));
  for (int i = 0; i < 11; ++i) {
    eleven.write("f.txt", std::to_string(i) + "\n");
    eleven.commit("c" + std::to_string(i));
  }
  const std::string log = eleven.git({"log", "--oneline", "-10"});
  // The search starts before the final newline, so it finds the break ahead of the last log line.
  // That line is the oldest of the ten, and its first 7 characters are the abbreviated hash.
  const std::string tenth = log.substr(log.rfind('\n', log.size() - 2) + 1, 7);
  const CodeChanges fallback = collect_git_diff(eleven.path(), std::nullopt);
  EXPECT_EQ(fallback.text, "(Fallback: diff of last 10 commits)\n" + eleven.git({"diff", tenth + "^..HEAD"}));
  EXPECT_FALSE(fallback.truncated);

  GitRepo three(folder("three"));
  for (int i = 0; i < 3; ++i) {
    three.write("f.txt", std::to_string(i) + "\n");
    three.commit("c" + std::to_string(i));
  }
  // With three commits there is no tenth to start from, so the result is empty text and not an
  // error.
  const CodeChanges nothing = collect_git_diff(three.path(), std::nullopt);
  EXPECT_EQ(nothing.text, "");
  EXPECT_FALSE(nothing.truncated);
}

TEST_F(CodeChangesTest, WithoutUsableGitSaysSo) {
  GitRepo repo(folder("repo"));
  repo.write("a.txt", "1\n");
  repo.commit("first");
  const fs::path plain = folder("plain");
  fs::create_directories(plain);
  const std::string written = (folder("written")).string();
  // Every case must give the same message. A start that git can't resolve doesn't lead to the
  // fallbacks: HEAD~1 has no target in a repository with one commit, and "abc" is shorter than the
  // four digits git needs for an abbreviated hash.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {plain.string(), std::nullopt},
      {folder("missing").string(), std::nullopt},
      {repo.path(), "0123456789abcdef0123456789abcdef01234567"},  // a commit that is gone
      {repo.path(), "HEAD~1"},
      {repo.path(), "--output=" + written},
      {repo.path(), "abc"},
  };
  for (const auto& [project, start] : cases) {
    const CodeChanges changes = collect_git_diff(project, start);
    EXPECT_EQ(changes.text, "(git not available)") << project << " " << start.value_or("-");
    EXPECT_FALSE(changes.truncated);
  }
  // The file would exist if git had read the start value as its output option.
  EXPECT_FALSE(fs::exists(written));
}

TEST_F(CodeChangesTest, TopFilesAreTheMostChangedInGitsOrderOnTies) {
  GitRepo repo(folder("repo"));
  // The last name has a non-ASCII letter, quotes and a newline, which git escapes in its usual
  // listings; the result must hold the raw name.
  const std::vector<std::pair<std::string, int>> files = {{"a.txt", 1}, {"b.txt", 5}, {"c.txt", 3},
                                                          {"d.txt", 5}, {"e.txt", 10}, {"f.txt", 2},
                                                          {"\xc3\xbc \"q\"\n.txt", 4}};
  for (const auto& [name, count] : files) repo.write(name, "base\n");
  // The explicit length keeps the leading zero byte, which makes git treat the file as binary,
  // with no line counts.
  repo.write("bin.dat", std::string("\0\1\2", 3));
  const std::string start = repo.commit("first");
  for (const auto& [name, count] : files) repo.write(name, "base\n" + lines("new", count));
  repo.write("bin.dat", std::string("\0\1\2\3\4", 5));
  repo.commit("second");
  // By added lines the order is 10, 5, 5, 4, 3. The tie between b.txt and d.txt keeps git's order,
  // while f.txt with 2 and a.txt with 1 fall outside the five.
  EXPECT_EQ(get_top_changed_files(repo.path(), start),
            (std::vector<std::string>{"e.txt", "b.txt", "d.txt", "\xc3\xbc \"q\"\n.txt", "c.txt"}));
  EXPECT_TRUE(get_top_changed_files(folder("nowhere").string(), start).empty());
  auto diff = get_file_diff(repo.path(), start, "c.txt");
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_EQ(*diff, repo.git({"diff", start + "..HEAD", "--", "c.txt"}));
  diff = get_file_diff(repo.path(), start, "\xc3\xbc \"q\"\n.txt");
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_EQ(*diff, repo.git({"diff", start + "..HEAD", "--", "\xc3\xbc \"q\"\n.txt"}));
  // A start that doesn't resolve gives an error, and its text must name that start.
  auto failed = get_file_diff(repo.path(), "0123456789abcdef", "c.txt");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("0123456789abcdef"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace tessary::commands::specs
