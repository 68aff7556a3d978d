/*
 * Asks git questions as child processes and parses the text they print into the result structs. A
 * view builds its arguments, runs them, and hands the output to the small parsers in the unnamed
 * namespace, which mostly work on views into that output, so the output must outlive them.
 * run_git_capped is used where an output beyond the cap must be told from a failed run; run_git
 * where both are the same kind of error. Nothing is kept between calls. The working-tree diff also
 * reads the file from disk, after checking where its path really leads.
 */
#include "commands/git/git_views.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <future>
#include <system_error>

#include "commands/git/run_git.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"

namespace tessary::commands::git {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Answers a view into `text`, not a copy. Text of white space alone returns early, because npos
// must not enter the length arithmetic below.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Split at "\n", a "\r" before it removed, no empty last line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    // Only a "\r" followed by "\n" is part of the line end: "a\r\nb\r" gives "a" and "b\r".
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // May land one past the end when the last line has no "\n"; the loop condition then stops
    // before `start` is used again.
    start = end + 1;
  }
  return lines;
}

// Split at NUL ("-z" output), no empty last field after a final NUL.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  while (!text.empty()) fields.push_back(take_nul_field(text));
  return fields;
}

// Reads a number that must fill the whole text: "12" is read, but "12\n", " 12", an empty text and
// a value too big for Number give nothing. Callers therefore need output whose final newline is
// already trimmed.
template <typename Number>
std::optional<Number> parse_decimal(std::string_view text, bool allow_minus) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // std::from_chars takes no "+", so it was removed above, but it would accept a "-" now in
    // front: without this check "+-5" would read as -5 for a signed type.
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  } else if (text.starts_with('-') && !allow_minus) {
    return std::nullopt;
  }
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A failed run counts as 0. A branch without an upstream makes rev-list fail, so 0 can mean "level
// with upstream" or "no upstream".
std::uint32_t count_or_zero(const Result<std::string>& output) {
  if (!output) return 0;
  return parse_decimal<std::uint32_t>(*output, false).value_or(0);
}

// x is the index column and y the work-tree column. They can name different changes, so the order
// of the tests decides which word wins: "AM" is added, "MD" deleted, "RM" renamed.
std::string porcelain_status_word(char x, char y) {
  if (x == '?' && y == '?') return "untracked";
  if (x == '!' && y == '!') return "ignored";
  if (x == 'A') return "added";
  if (x == 'D' || y == 'D') return "deleted";
  if (x == 'C') return "copied";
  if (x == 'R') return "renamed";
  if (x == 'M' || y == 'M') return "modified";
  if (x == 'T' || y == 'T') return "type-changed";
  if (x == 'U' || y == 'U') return "conflict";
  return "modified";
}

// Renames and copies carry a similarity score, as in "R100", so they are matched by first letter
// and the others exactly.
std::string name_status_word(std::string_view status) {
  if (status == "A") return "added";
  if (status == "D") return "deleted";
  if (status == "M") return "modified";
  if (status == "T") return "type-changed";
  if (status.starts_with('R')) return "renamed";
  if (status.starts_with('C')) return "copied";
  return "modified";
}

// One path of a porcelain line from `text`'s start: a C-quoted name ("a b.txt", "\303\274.txt")
// read back into its bytes, or the bare text up to `stop`. Answers the name and the rest.
std::pair<std::string, std::string_view> take_path(std::string_view text, std::string_view stop) {
  if (!text.starts_with('"')) {
    // Without `stop` in the text, find answers npos and the clamp takes everything. When `stop` is
    // there, the rest still begins with it, so the caller can test for a second path.
    const auto end = std::min(text.find(stop), text.size());
    return {std::string(text.substr(0, end)), text.substr(end)};
  }
  std::string name;
  std::size_t i = 1;
  while (i < text.size() && text[i] != '"') {
    // A backslash with nothing after it is kept as an ordinary character, and a missing closing
    // quote simply ends the name at the end of the text.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      name += text[i++];
      continue;
    }
    const char escaped = text[i + 1];
    // Git writes such a byte as three octal digits: "\303" is 3*64 + 0*8 + 3 = 195, the first byte
    // of a UTF-8 "ü", and "\274" is 188, the second.
    if (escaped >= '0' && escaped <= '7' && i + 3 < text.size()) {
      name += static_cast<char>(((escaped - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
      i += 4;
      continue;
    }
    static constexpr std::string_view kFrom = "abtnvfr\"\\";
    static constexpr std::string_view kTo = "\a\b\t\n\v\f\r\"\\";
    // kFrom and kTo pair up by position, so they must stay equally long and in the same order. An
    // unlisted character stands for itself.
    const auto at = kFrom.find(escaped);
    name += at == std::string_view::npos ? escaped : kTo[at];
    i += 2;
  }
  // Steps over the closing quote. The clamp is for an unclosed name, where i + 1 would lie past
  // the end and substr would throw.
  return {name, text.substr(std::min(i + 1, text.size()))};
}

// Compares whole path components, not characters, so "/repo2/a" is not inside "/repo", and neither
// is "/repo" itself. Links and ".." are not resolved here: both paths must already be canonical.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && path_at != path.end();
}

// A regular file's bytes when they fit under the cap; nothing otherwise.
std::optional<std::string> read_capped(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a link put in place
  // of the resolved file. The type and size are then taken from the open descriptor, so they
  // describe the very file that is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > kGitOutputCap) return std::nullopt;
  // The spare byte lets the end of an unchanged file be seen without growing the buffer: 10 bytes
  // fill 10 of 11, and the next read answers 0.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means the file may have grown. It doubles, but never beyond the cap plus one
    // byte, and filling that last byte proves the file is too large.
    if (filled == bytes.size()) {
      if (bytes.size() > kGitOutputCap) return std::nullopt;  // grew while being read
      bytes.resize(std::min(bytes.size() * 2, kGitOutputCap + 1));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// The work-tree file repo_root + "/" + file_path when it resolves (symlinks followed) to a regular
// file inside the work tree's top level: its text when it fits under the cap and is UTF-8, or its
// size when it is over the cap.
struct WorkTreeFile {
  // At most one of the two is set. Neither is set for a file that is missing, outside the work
  // tree, unreadable or not UTF-8.
  std::optional<std::string> text;
  std::optional<std::uint64_t> size_over_cap;
};

WorkTreeFile read_work_tree_file(const std::string& repo_root, const std::string& file_path) {
  if (file_path.empty()) return {};
  auto top_level = run_git(repo_root, {"rev-parse", "--show-toplevel"});
  if (!top_level || top_level->empty()) return {};
  std::error_code error;
  // Both sides are resolved before they are compared, since a link inside the work tree may lead
  // out of it. The top level is asked of git because repo_root may be a folder below it.
  const auto top = std::filesystem::canonical(*top_level, error);
  if (error) return {};
  // Also fails for a path that does not exist, so a deleted file comes back with neither field
  // set.
  const auto file = std::filesystem::canonical(repo_root + "/" + file_path, error);
  if (error || !is_inside(file, top)) return {};
  auto bytes = read_capped(file);
  // read_capped does not say why it gave nothing, so a second look at the size tells a file over
  // the cap from the other cases.
  if (!bytes) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) > kGitOutputCap) {
      return {std::nullopt, static_cast<std::uint64_t>(info.st_size)};
    }
    return {};
  }
  // Lossy decoding changes text that is not valid UTF-8, so any difference marks a file that
  // cannot be shown as text.
  if (decode_utf8_lossy(*bytes) != *bytes) return {};
  return {std::move(bytes), std::nullopt};
}

// The size git stores for `object` ("HEAD:a.txt"), or 0 when there is none.
std::uint64_t object_size(const std::string& repo_path, const std::string& object) {
  auto size = run_git(repo_path, {"cat-file", "-s", "--end-of-options", object});
  return size ? parse_decimal<std::uint64_t>(*size, false).value_or(0) : 0;
}

// The whole text shown as added, or empty for a text without lines.
std::string wholly_added_diff(std::string_view file_path, std::string_view text) {
  // The text "a\nb\n" becomes the hunk "@@ -0,0 +1,2 @@" with "+a" and "+b". The "/dev/null"
  // header is what mark_new_or_deleted later recognises as a new file.
  const auto lines = split_lines(text);
  if (lines.empty()) return {};
  std::string diff = "--- /dev/null\n+++ b/";
  diff += file_path;
  diff += "\n@@ -0,0 +1,";
  diff += std::to_string(lines.size());
  diff += " @@\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) diff += '\n';
    diff += '+';
    diff += lines[i];
  }
  return diff;
}

// Options and revisions go into `before_paths`. The "--" must come directly before the file, so
// that a name such as "-x" or one equal to a branch is still taken as a path.
std::vector<std::string> diff_args(std::initializer_list<std::string> before_paths, const std::string& file_path) {
  std::vector<std::string> args{"diff", std::string(kNoExternalDiff[0]), std::string(kNoExternalDiff[1])};
  args.insert(args.end(), before_paths);
  args.push_back("--");
  args.push_back(file_path);
  return args;
}

// `object` is a "revision:path" name. It follows "--end-of-options", so it is not read as an
// option whatever it starts with.
std::vector<std::string> show_args(std::string object) {
  return {"show", std::string(kNoExternalDiff[0]), std::string(kNoExternalDiff[1]), "--end-of-options",
          std::move(object)};
}

// What a commit's diff starts from: its first parent, or for a first commit the empty tree (its
// name depends on the repository's hash, so git computes it from no input).
std::string parent_or_empty_tree(const std::string& repo_path, const std::string& commit_hash) {
  // The lookup of "^" fails for a commit without a parent, and for a merge it names the first one.
  if (run_git(repo_path, {"rev-parse", "--verify", "--quiet", "--end-of-options", commit_hash + "^"})) {
    return commit_hash + "^";
  }
  return run_git(repo_path, {"hash-object", "-t", "tree", "--stdin"}).value_or(commit_hash + "^");
}

// Reads the flags from the diff's file headers, so result.diff must be filled in first, whether by
// git or by wholly_added_diff.
void mark_new_or_deleted(GitDiffResult& result) {
  result.is_new_file = result.diff.find("--- /dev/null") != std::string::npos;
  result.is_deleted = result.diff.find("+++ /dev/null") != std::string::npos;
}

}  // namespace

std::optional<GitFileChange> parse_porcelain_status(std::string_view line) {
  // Two status letters and a space come before the path, so a line this short holds no path.
  if (line.size() <= 3) return std::nullopt;
  const char x = line[0];
  const char y = line[1];
  auto [path, rest] = take_path(line.substr(3), " -> ");
  if (rest.starts_with(" -> ")) path = take_path(rest.substr(4), "\n").first;
  return GitFileChange{std::move(path), porcelain_status_word(x, y), x != ' ' && x != '?',
                       x == '?' || (y != ' ' && y != '?')};
}

// Hexadecimal digits alone can form neither an option nor a range or other revision expression;
// "HEAD" already fails at its "H". The lambda takes unsigned char because std::isxdigit is
// undefined for negative values.
bool is_commit_hash(std::string_view text) {
  return text.size() >= 4 && text.size() <= 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

Result<GitStatusInfo> get_git_status(const std::string& path) {
  GitStatusInfo info;
  // A failed run is an answer, not an error: is_repo stays false and the other fields stay empty.
  if (!run_git(path, {"rev-parse", "--is-inside-work-tree"})) return info;
  info.is_repo = true;
  // The file list takes longest and needs nothing of the other answers: it runs beside them.
  auto status = std::async(std::launch::async,
                           [&path] { return run_git_capped(path, {"status", "--porcelain=v1", "-u"}); });
  if (auto top = run_git(path, {"rev-parse", "--show-toplevel"})) info.repo_root = std::move(*top);
  // With a detached HEAD the current branch is empty, so a name derived from a ref is tried next,
  // then the short hash, and last the plain word "HEAD".
  if (auto current = run_git(path, {"branch", "--show-current"}); current && !current->empty()) {
    info.branch = std::move(*current);
  } else if (auto described = run_git(path, {"describe", "--always", "--contains", "HEAD"})) {
    info.branch = std::move(*described);
  } else if (auto short_hash = run_git(path, {"rev-parse", "--short", "HEAD"})) {
    info.branch = std::move(*short_hash);
  } else {
    info.branch = "HEAD";
  }
  // "A..B" counts the commits in B that A lacks, so swapping the two ends turns ahead into behind.
  info.ahead = count_or_zero(run_git(path, {"rev-list", "--count", "@{upstream}..HEAD"}));
  info.behind = count_or_zero(run_git(path, {"rev-list", "--count", "HEAD..@{upstream}"}));
  // Waits for the listing started above. Its lambda holds `path` by reference; that holds even if
  // an exception leaves earlier, since the future of std::async waits in its destructor.
  const auto files = status.get();
  if (files && !files->complete()) return fail(std::string(kGitOutputTooLarge));
  // A listing that failed for another reason leaves `files` empty, and the answers already
  // gathered are still returned.
  if (files) {
    for (const auto line : split_lines(files->text)) {
      if (auto change = parse_porcelain_status(line)) info.files.push_back(std::move(*change));
    }
  }
  return info;
}

Result<std::vector<GitCommit>> get_git_log(const std::string& path, std::optional<std::uint32_t> limit) {
  std::vector<GitCommit> commits;
  if (!run_git(path, {"rev-parse", "--is-inside-work-tree"})) return commits;
  const std::uint32_t count = limit ? std::min(*limit, kMaxLogLimit) : kDefaultLogLimit;
  // The full message (%B) comes last because it can hold line breaks itself; the NUL after it is
  // what ends a commit. A failing log, as in a repository without commits, gives an empty list.
  auto log = run_git_capped(path, {"log", "-" + std::to_string(count), "--format=%H%n%h%n%s%n%an%n%at%n%B%x00"});
  if (!log) return commits;
  if (!log->complete()) return fail(std::string(kGitOutputTooLarge));
  std::string_view rest = log->text;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('\0'), rest.size());
    // Git puts a newline after the NUL, which would otherwise become an empty first line of the
    // next commit.
    const std::string_view piece = trim(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (piece.empty()) continue;
    std::vector<std::string_view> parts;
    std::string_view remaining = piece;
    // Takes the five one-line fields: hash, short hash, subject, author and time. What stays in
    // `remaining` is the message.
    while (parts.size() < 5) {
      const auto newline = remaining.find('\n');
      if (newline == std::string_view::npos) break;
      parts.push_back(remaining.substr(0, newline));
      remaining.remove_prefix(newline + 1);
    }
    if (parts.size() < 5) continue;
    const std::string_view message = trim(remaining);
    GitCommit commit{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), std::string(parts[3]),
                     parse_decimal<std::int64_t>(parts[4], true).value_or(0), {}};
    // `body` holds the whole message, subject included, and only when it says more than the
    // subject: "Add x" leaves it empty, "Add x\n\nWhy" is stored in full.
    if (!message.empty() && message != commit.message) commit.body = std::string(message);
    commits.push_back(std::move(commit));
  }
  return commits;
}

GitDiffResult get_git_diff(const std::string& repo_root, const std::string& file_path) {
  GitDiffResult result{file_path, {}, {}, {}, false, false};
  bool diff_unreadable = false;
  // The staged diff is tried first and the first one with text wins, so the unstaged diff is asked
  // for only when nothing is staged or that run failed.
  for (const bool staged : {true, false}) {
    auto output = run_git_capped(repo_root, staged ? diff_args({"--cached"}, file_path) : diff_args({}, file_path));
    if (!output) continue;
    if (!output->complete()) {
      diff_unreadable = true;
      break;
    }
    if (!output->text.empty()) {
      result.diff = std::move(output->text);
      break;
    }
  }
  const auto file = read_work_tree_file(repo_root, file_path);
  // Git prints no diff for an untracked file, so one is made from its text. A diff over the cap is
  // excluded, since it is empty here for another reason.
  if (result.diff.empty() && !diff_unreadable && file.text) result.diff = wholly_added_diff(file_path, *file.text);
  mark_new_or_deleted(result);
  // "HEAD:path" counts from the top level, while the file on disk was looked up from repo_root, so
  // the two name the same file when repo_root is the top level. A file HEAD does not have leaves
  // the old text empty.
  auto old_content = run_git_capped(repo_root, show_args("HEAD:" + file_path));
  if (old_content && old_content->complete()) result.old_content = std::move(old_content->text);
  if (file.text) result.new_content = *file.text;
  // Nothing over the cap is shown, and it must not look unchanged either.
  const bool old_too_large = old_content && !old_content->complete();
  if (diff_unreadable || file.size_over_cap || old_too_large) {
    result.diff.clear();
    result.old_content.clear();
    result.new_content.clear();
    result.too_large = true;
    // A file on disk within the cap has no size_over_cap, so the size then comes from HEAD, or is
    // 0 when HEAD lacks the file.
    result.size_bytes = file.size_over_cap ? *file.size_over_cap : object_size(repo_root, "HEAD:" + file_path);
  }
  return result;
}

Result<std::vector<CommitFileChange>> get_commit_files(const std::string& repo_path, const std::string& commit_hash) {
  if (!is_commit_hash(commit_hash)) return fail(std::string(kInvalidCommitHash) + commit_hash);
  // "--root": a first commit's files are listed against the empty tree. A merge commit lists none
  // (diff-tree shows nothing for more than one parent without "-m" or "-c"). "-z": names as they
  // are, never quoted, so each one can be handed back to get_commit_diff.
  auto output = run_git(repo_path, {"diff-tree", "-z", "--root", "--no-commit-id", "-r", "--name-status",
                                    "--end-of-options", commit_hash});
  if (!output) return fail(std::move(output.error()));
  std::vector<CommitFileChange> files;
  const auto fields = split_fields(*output);
  // A record takes two fields, or three for a rename or copy. With M, a, R100, b, c the index goes
  // 0, 2, 5 and yields a as modified and c as renamed. An incomplete last record is dropped.
  for (std::size_t i = 0; i + 1 < fields.size();) {
    const std::string_view status = fields[i];
    // A rename or copy names its source, then the name the commit gave it.
    const bool two_paths = status.starts_with('R') || status.starts_with('C');
    if (two_paths && i + 2 >= fields.size()) break;
    const std::string_view path = fields[two_paths ? i + 2 : i + 1];
    files.push_back({std::string(path), name_status_word(status)});
    i += two_paths ? 3 : 2;
  }
  return files;
}

GitDiffResult get_commit_diff(const std::string& repo_path, const std::string& commit_hash,
                              const std::string& file_path) {
  GitDiffResult result{file_path, {}, {}, {}, false, false};
  // This return type carries no error, so a malformed hash gives an empty result, unlike in
  // get_commit_files.
  if (!is_commit_hash(commit_hash)) return result;
  const std::string before = parent_or_empty_tree(repo_path, commit_hash);
  auto diff = run_git_capped(repo_path, diff_args({"--end-of-options", before, commit_hash}, file_path));
  // The parent's text cannot be found for a first commit or an added file, nor the new text for a
  // deleted one. Those runs fail and count as empty.
  auto old_content = run_git_capped(repo_path, show_args(commit_hash + "^:" + file_path));
  auto new_content = run_git_capped(repo_path, show_args(commit_hash + ":" + file_path));
  // Moves the text out, so it may be used once per output and only after the cap checks below.
  const auto whole = [](Result<GitOutput>& output) {
    return output && output->complete() ? std::move(output->text) : std::string();
  };
  const auto past_cap = [](const Result<GitOutput>& output) { return output && !output->complete(); };
  // One output over the cap hides all three, so that a page never gets a diff without its texts or
  // the reverse.
  if (past_cap(diff) || past_cap(old_content) || past_cap(new_content)) {
    result.too_large = true;
    const std::uint64_t new_size = object_size(repo_path, commit_hash + ":" + file_path);
    // A size of 0 means the commit has no such file, or an empty one, so the parent's size is
    // given instead, as for a large file that was deleted.
    result.size_bytes = new_size > 0 ? new_size : object_size(repo_path, commit_hash + "^:" + file_path);
    return result;
  }
  result.diff = whole(diff);
  mark_new_or_deleted(result);
  result.old_content = whole(old_content);
  result.new_content = whole(new_content);
  return result;
}

}  // namespace tessary::commands::git
