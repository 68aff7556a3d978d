/*
 * Describes a project's changes as text by running git several times and choosing a form by size.
 * collect_git_diff asks for the uncommitted changes, the statistics and then the diff of the
 * range; a blank range falls back to the uncommitted changes, then to the last commits. Too many
 * changed lines or too long a text leads to the reduced form, which ranks files by their line
 * counts and adds the diffs of the top ones. The git runs share one wrapper that turns a failure
 * into a flag and a message, so problems end as text or as a part left out.
 */
#include "commands/spec_verification/code_changes.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "commands/git/run_git.hpp"

namespace tessary::commands::specs {
namespace {

// Just these ASCII characters count as blank; other Unicode spaces count as text.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// What one git run left: its output as written (decoded), and how much of it went past the cap.
struct GitRun {
  bool succeeded = false;
  std::string out;
  std::size_t bytes_past_cap = 0;
  std::string error;

  std::size_t full_size() const { return out.size() + bytes_past_cap; }
};

GitRun run(const std::string& folder, std::vector<std::string> args) {
  git::GitLimits limits;
  // The end of the output is kept, so a diff stays as git wrote it and the sizes compared later
  // include its last lines.
  limits.trim_output_end = false;
  auto output = git::run_git_capped(folder, args, limits);
  // A failed run has an empty output, just like a run that printed nothing; `succeeded` tells them
  // apart.
  if (!output) return GitRun{false, {}, 0, std::move(output.error())};
  return GitRun{true, std::move(output->text), output->bytes_past_cap, {}};
}

// "diff" with the guards every diff of ours takes, then `args`.
std::vector<std::string> diff_args(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{"diff"};
  // The guards stand directly after "diff", ahead of revisions and of the "--" that ends the
  // options.
  argv.insert(argv.end(), std::begin(git::kNoExternalDiff), std::end(git::kNoExternalDiff));
  argv.insert(argv.end(), args);
  return argv;
}

std::string range_of(const std::optional<std::string>& start_commit) {
  // With "ab12" this is "ab12..HEAD", which compares two commits. "HEAD" alone makes git diff
  // compare the working tree with the last commit, so uncommitted changes are in it.
  return start_commit ? *start_commit + "..HEAD" : "HEAD";
}

bool is_blank(std::string_view text) { return text.find_first_not_of(kWhiteSpace) == std::string_view::npos; }

// The last line (lines end at LF; a CR before it is dropped); nothing for an empty text.
std::optional<std::string_view> last_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // One final LF is taken off: "a\nb\n" gives "b", while "a\n\n" gives an empty last line.
  if (text.back() == '\n') text.remove_suffix(1);
  const auto start = text.rfind('\n');
  std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  // An unfinished last line counts too: "a\nb" and "a\nb\n" both give 2.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() == '\n' ? 0 : 1);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The comparison is arranged so that it cannot overflow itself. A sum too large stays at the
  // maximum instead of wrapping to a small number, which would rank a huge change low.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A count field of "--numstat": a non-negative decimal, else 0 (git prints "-" for binary files).
std::uint64_t count_field(std::string_view field) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The whole field has to be digits: "12" gives 12, while "12x" gives 0.
  return error == std::errc() && end == field.data() + field.size() && !field.empty() ? value : 0;
}

// The large and truncated forms: the headline, the statistics, and the top files' own diffs.
CodeChanges reduced_form(std::string headline, const std::string& stat_text, const std::string& folder,
                         const std::optional<std::string>& start_commit) {
  std::string text = std::move(headline);
  text += "\n\n";
  text += stat_text;
  text += '\n';
  for (const auto& file : get_top_changed_files(folder, start_commit)) {
    auto diff = get_file_diff(folder, start_commit, file);
    // A file whose diff fails or passes the output cap is left out; the headline and statistics
    // still stand.
    if (!diff) continue;
    text += "\n--- " + file + " ---\n";
    text += *diff;
    text += '\n';
  }
  return {std::move(text), true};
}

}  // namespace

bool is_commit_hash(std::string_view text) {
  // Neither "-" nor "." is a hexadecimal digit, so a text that passes cannot form an option or a
  // range of its own. The cast matters because std::isxdigit is undefined for negative char
  // values.
  return text.size() >= 4 && text.size() <= 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::uint64_t changed_line_count(std::string_view stat_text) {
  const auto line = last_line(stat_text);
  if (!line) return 0;
  std::vector<std::uint64_t> numbers;
  // Collects the runs of digits in the line: "3 files changed, 10 insertions(+), 4 deletions(-)"
  // gives 3, 10 and 4.
  for (std::size_t i = 0; i < line->size();) {
    if (!std::isdigit(static_cast<unsigned char>((*line)[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line->size() && std::isdigit(static_cast<unsigned char>((*line)[end]))) ++end;
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(line->data() + i, line->data() + end, value);
    if (parsed.ec == std::errc()) numbers.push_back(value);  // too long for 64 bits: skipped
    i = end;
  }
  // The first number is the file count, so fewer than two means no line counts. The example above
  // gives 10 + 4 = 14; "1 file changed, 7 deletions(-)" has no third number and gives 7.
  if (numbers.size() < 2) return 0;
  return saturating_add(numbers[1], numbers.size() > 2 ? numbers[2] : 0);
}

std::vector<std::string> get_top_changed_files(const std::string& project_folder,
                                               const std::optional<std::string>& start_commit) {
  // "-z": names as they are, never quoted, so each one can be handed back to get_file_diff.
  const GitRun numstat = run(project_folder, diff_args({"-z", "--numstat", range_of(start_commit)}));
  if (!numstat.succeeded) return {};
  struct Scored {
    std::uint64_t score;
    std::string name;
  };
  std::vector<Scored> files;
  std::string_view rest = numstat.out;
  // One entry is "added<TAB>deleted<TAB>name<NUL>", or for a rename "added<TAB>deleted<TAB><NUL>
  // source<NUL>name<NUL>".
  auto next_field = [&rest] { return git::take_nul_field(rest); };
  while (!rest.empty()) {
    // Each call takes one field off the front of `rest`, so the loop moves on even when an entry
    // without two tabs is skipped.
    const std::string_view entry = next_field();
    const auto first_tab = entry.find('\t');
    if (first_tab == std::string_view::npos) continue;
    const auto second_tab = entry.find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos) continue;
    std::string_view name = entry.substr(second_tab + 1);
    if (name.empty()) {
      // For "3<TAB>1<TAB>", "old.cpp", "new.cpp" the result is new.cpp with score 4. The source
      // has to be taken although it is not used, or it would be read as the next entry.
      next_field();  // the source
      name = next_field();
    }
    files.push_back({saturating_add(count_field(entry.substr(0, first_tab)),
                                    count_field(entry.substr(first_tab + 1, second_tab - first_tab - 1))),
                     std::string(name)});
  }
  // The stable sort keeps git's order among files with equal scores. Binary files score 0 and so
  // come after files with counted lines.
  std::stable_sort(files.begin(), files.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files.size() && i < kTopFileCount; ++i) names.push_back(std::move(files[i].name));
  return names;
}

Result<std::string> get_file_diff(const std::string& project_folder, const std::optional<std::string>& start_commit,
                                  const std::string& file) {
  // The "--" makes git take the name as a path, even if it looks like a branch or an option.
  GitRun diff = run(project_folder, diff_args({range_of(start_commit), "--", file}));
  if (!diff.succeeded) return fail(std::move(diff.error));
  // A cut diff is answered as an error, not as a partial patch.
  if (diff.bytes_past_cap > 0) return fail(std::string(git::kGitOutputTooLarge));
  return std::move(diff.out);
}

CodeChanges collect_git_diff(const std::string& project_folder, const std::optional<std::string>& start_commit) {
  // A stored start commit is a hash; anything else would reach git as a revision or an option.
  if (start_commit && !is_commit_hash(*start_commit)) return {"(git not available)", false};

  GitRun uncommitted = run(project_folder, diff_args({"HEAD"}));
  // A failed run, such as in a repository without commits where HEAD names nothing, counts as no
  // uncommitted changes.
  if (!uncommitted.succeeded) uncommitted = GitRun{};
  std::vector<std::string> stat_args = diff_args({"--stat"});
  if (start_commit) stat_args.push_back(*start_commit + "..HEAD");
  const GitRun stat = run(project_folder, std::move(stat_args));
  if (!stat.succeeded) return {"(git not available)", false};

  const std::uint64_t changed_lines = changed_line_count(stat.out);
  // The statistics decide before the full diff is requested. Exactly 5000 lines still get the full
  // diff; 5001 do not.
  if (changed_lines > kChangedLineLimit) {
    return reduced_form("(Large diff: " + std::to_string(changed_lines) + " lines changed. Showing stat + top 5 files)",
                        stat.out, project_folder, start_commit);
  }

  GitRun diff = run(project_folder, diff_args({range_of(start_commit)}));
  // The statistics were already read, so they are still shown when the diff itself fails.
  if (!diff.succeeded) return {"(git diff failed)\n" + stat.out, false};
  std::string text = std::move(diff.out);
  std::size_t bytes_past_cap = diff.bytes_past_cap;

  // Blank text with bytes past the cap is not an empty diff, so both are tested. The count is
  // replaced along with the text, because the size check below adds the two.
  if (is_blank(text) && bytes_past_cap == 0 && !is_blank(uncommitted.out)) {
    text = "(Uncommitted changes)\n" + uncommitted.out;
    bytes_past_cap = uncommitted.bytes_past_cap;
  }
  if (is_blank(text) && bytes_past_cap == 0) {
    // The log runs from newest to oldest, so its last line is the oldest of at most ten commits.
    const GitRun log = run(project_folder, {"log", "--oneline", "-10"});
    const auto oldest = log.succeeded ? last_line(log.out) : std::nullopt;
    const auto word_start = oldest ? oldest->find_first_not_of(kWhiteSpace) : std::string_view::npos;
    if (word_start != std::string_view::npos) {
      const auto word_end = oldest->find_first_of(kWhiteSpace, word_start);
      const std::string word(oldest->substr(word_start, word_end == std::string_view::npos ? word_end : word_end - word_start));
      // The line "a1b2c3d Add page" gives "a1b2c3d^..HEAD"; starting at the parent includes that
      // commit's own changes. If git fails, as for a commit without a parent, the blank text is
      // kept.
      GitRun fallback = run(project_folder, diff_args({word + "^..HEAD"}));
      if (fallback.succeeded && !is_blank(fallback.out)) {
        text = "(Fallback: diff of last " + std::to_string(line_count(log.out)) + " commits)\n" + fallback.out;
        bytes_past_cap = fallback.bytes_past_cap;
      }
    }
  }

  // With 60000 bytes kept and 30000 past the cap the size is 90000, over the limit of 80000,
  // although the text at hand would fit.
  const std::size_t size = text.size() + bytes_past_cap;
  if (size > kDiffSizeLimit) {
    return reduced_form("(Diff truncated: " + std::to_string(size) + " chars. Showing stat + top 5 files)", stat.out,
                        project_folder, start_commit);
  }
  return {std::move(text), false};
}

}  // namespace tessary::commands::specs
