// The git views: a folder's branch, upstream distance and changed files, its recent commits, the
// files of one commit and the diff of one file (working tree or commit) with its old and new text.
// Every answer comes from git through run_git; nothing is ever written to a repository.
//
// Outside input: `filePath` only ever reaches git after "--" or inside an object name, and is read
// from disk only when it resolves (symlinks followed) to a file inside the work tree's top level.
// A commit hash must be 4 to 64 hexadecimal digits before any git runs. Outputs and files above the
// output cap are not shown in a diff (its answer says `tooLarge` with the file's size), and are the
// error "git output too large" in a status or log, so nothing huge travels to a page and nothing
// cut short is shown as whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/models/record_json.hpp"

namespace tessary::commands::git {

struct GitFileChange {
  std::string path;
  std::string status;
  bool staged = false;
  bool unstaged = false;

  bool operator==(const GitFileChange&) const = default;
};

struct GitStatusInfo {
  bool is_repo = false;
  std::string repo_root;
  std::string branch;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<GitFileChange> files;
};

struct GitCommit {
  std::string hash;
  std::string short_hash;
  std::string message;
  std::string author;
  std::int64_t timestamp = 0;
  std::string body;
};

struct CommitFileChange {
  std::string path;
  std::string status;

  bool operator==(const CommitFileChange&) const = default;
};

struct GitDiffResult {
  std::string file_path;
  std::string diff;
  std::string old_content;
  std::string new_content;
  bool is_new_file = false;
  bool is_deleted = false;
  // The file (or its diff, or its old text) is over the output cap: nothing of it is shown, and
  // `size_bytes` is the file's size (the work tree's, else the one git stores).
  bool too_large = false;
  std::uint64_t size_bytes = 0;
};

inline constexpr std::uint32_t kDefaultLogLimit = 20;
inline constexpr std::uint32_t kMaxLogLimit = 100;
inline constexpr std::string_view kInvalidCommitHash = "Invalid commit hash: ";

// One line of "status --porcelain=v1"; nothing for a line of 3 characters or fewer. A path git
// quoted (spaces, quotes, control and non-ASCII bytes) is read back into the file's real name, so
// that it can be handed to get_git_diff as it is.
std::optional<GitFileChange> parse_porcelain_status(std::string_view line);

// 4 to 64 hexadecimal digits (either case).
bool is_commit_hash(std::string_view text);

// The commands. get_git_status and get_git_log fail only on an output beyond the cap.
Result<GitStatusInfo> get_git_status(const std::string& path);
Result<std::vector<GitCommit>> get_git_log(const std::string& path, std::optional<std::uint32_t> limit);
GitDiffResult get_git_diff(const std::string& repo_root, const std::string& file_path);
Result<std::vector<CommitFileChange>> get_commit_files(const std::string& repo_path, const std::string& commit_hash);
GitDiffResult get_commit_diff(const std::string& repo_path, const std::string& commit_hash,
                              const std::string& file_path);

}  // namespace tessary::commands::git

namespace tessary::models {

template <>
struct RecordTraits<commands::git::GitFileChange> {
  using R = commands::git::GitFileChange;
  static constexpr std::string_view name = "GitFileChange";
  static constexpr auto fields() {
    return std::make_tuple(field("path", &R::path), field("status", &R::status), field("staged", &R::staged),
                           field("unstaged", &R::unstaged));
  }
};

template <>
struct RecordTraits<commands::git::GitStatusInfo> {
  using R = commands::git::GitStatusInfo;
  static constexpr std::string_view name = "GitStatusInfo";
  static constexpr auto fields() {
    return std::make_tuple(field("isRepo", &R::is_repo), field("repoRoot", &R::repo_root),
                           field("branch", &R::branch), field("ahead", &R::ahead), field("behind", &R::behind),
                           field("files", &R::files));
  }
};

template <>
struct RecordTraits<commands::git::GitCommit> {
  using R = commands::git::GitCommit;
  static constexpr std::string_view name = "GitCommit";
  static constexpr auto fields() {
    return std::make_tuple(field("hash", &R::hash), field("shortHash", &R::short_hash),
                           field("message", &R::message), field("author", &R::author),
                           field("timestamp", &R::timestamp), field("body", &R::body));
  }
};

template <>
struct RecordTraits<commands::git::CommitFileChange> {
  using R = commands::git::CommitFileChange;
  static constexpr std::string_view name = "CommitFileChange";
  static constexpr auto fields() { return std::make_tuple(field("path", &R::path), field("status", &R::status)); }
};

template <>
struct RecordTraits<commands::git::GitDiffResult> {
  using R = commands::git::GitDiffResult;
  static constexpr std::string_view name = "GitDiffResult";
  static constexpr auto fields() {
    return std::make_tuple(field("filePath", &R::file_path), field("diff", &R::diff),
                           field("oldContent", &R::old_content), field("newContent", &R::new_content),
                           field("isNewFile", &R::is_new_file), field("isDeleted", &R::is_deleted),
                           field("tooLarge", &R::too_large), field("sizeBytes", &R::size_bytes));
  }
};

}  // namespace tessary::models
