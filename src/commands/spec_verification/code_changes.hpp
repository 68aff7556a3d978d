// The code changes shown to the verifier: what changed in a project since a spec's start commit,
// with fallbacks to the uncommitted changes or the last commits, reduced to git's statistics plus
// the five most changed files when large. Every git run goes through run_git (time limit, output
// cap); a diff past the cap still counts by its full size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tessary::commands::specs {

inline constexpr std::uint64_t kChangedLineLimit = 5000;
inline constexpr std::size_t kDiffSizeLimit = 80000;
inline constexpr std::size_t kTopFileCount = 5;

struct CodeChanges {
  std::string text;
  bool truncated = false;  // reduced to statistics and the top files
};

// Never fails: problems are told inside the text.
CodeChanges collect_git_diff(const std::string& project_folder, const std::optional<std::string>& start_commit);

// The most changed files of the range by added plus deleted lines (at most five); empty when git fails.
std::vector<std::string> get_top_changed_files(const std::string& project_folder,
                                               const std::optional<std::string>& start_commit);

// One file's diff over the range; git's error text when it fails.
Result<std::string> get_file_diff(const std::string& project_folder, const std::optional<std::string>& start_commit,
                                  const std::string& file);

// Insertions plus deletions from the summary line (the last line) of "git diff --stat".
std::uint64_t changed_line_count(std::string_view stat_text);

// 4 to 64 hexadecimal digits: what a stored start commit may be.
bool is_commit_hash(std::string_view text);

}  // namespace tessary::commands::specs
