// Diff windows: each call opens a new window labelled "diff-N" (N from a process-wide counter that
// starts at 0 and never repeats) on the page "/diff" with the repository, the file and, for a
// commit, the commit hash in its query. The rules (label, address, title) live here; the native
// window is the desktop host's and is reached through DiffWindowFactory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tessary::commands::git {

inline constexpr int kDiffWindowWidth = 900;  // logical pixels
inline constexpr int kDiffWindowHeight = 700;
inline constexpr int kDiffWindowMinWidth = 600;
inline constexpr int kDiffWindowMinHeight = 400;

struct DiffWindowRequest {
  std::string label;
  std::string address;  // path and query of the page
  std::string title;

  bool operator==(const DiffWindowRequest&) const = default;
};

// Builds and shows a diff window (900 x 700, at least 600 x 400, resizable, centred, focused); the
// error is the window framework's description of its failure.
class DiffWindowFactory {
 public:
  virtual ~DiffWindowFactory() = default;
  virtual Status build(const DiffWindowRequest& request) = 0;
};

// "/diff?repo=...&file=..." and, for a commit, "&commit=...", each value percent-encoded.
std::string diff_window_address(std::string_view repo, std::string_view file, std::optional<std::string_view> commit);
// "Diff: " and the file name, or the file name, " @ " and the first seven characters of the hash.
std::string diff_window_title(std::string_view file, std::optional<std::string_view> commit);

// The commands. The arguments are not checked: the page shows its own message for a wrong one.
Status open_diff_window(DiffWindowFactory& windows, std::string_view repo_root, std::string_view file_path);
Status open_commit_diff_window(DiffWindowFactory& windows, std::string_view repo_path, std::string_view commit_hash,
                               std::string_view file_path);

}  // namespace tessary::commands::git
