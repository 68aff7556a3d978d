/*
 * Opens diff windows for a file, either for its current changes or at a given commit. Both entry
 * points build an address and a title, then hand them to open_window, which adds a unique label
 * and asks the factory to build the window. An absent commit selects the first form in both
 * helpers.
 */
#include "commands/git/diff_windows.hpp"

#include <atomic>

#include "commands/toast.hpp"

namespace tessary::commands::git {
namespace {

std::atomic<std::uint32_t> g_next_diff_window_id{0};

std::string_view file_name(std::string_view file) {
  const auto slash = file.rfind('/');
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

Status open_window(DiffWindowFactory& windows, std::string address, std::string title) {
  // fetch_add gives concurrent callers different numbers, and relaxed order is enough because no
  // other data depends on the counter. Labels start at "diff-0"; a failed build still uses its
  // number up.
  DiffWindowRequest request{
      "diff-" + std::to_string(g_next_diff_window_id.fetch_add(1, std::memory_order_relaxed)), std::move(address),
      std::move(title)};
  if (auto built = windows.build(request); !built) return fail("Failed to create diff window: " + built.error());
  return {};
}

}  // namespace

std::string diff_window_address(std::string_view repo, std::string_view file, std::optional<std::string_view> commit) {
  // Encoding keeps an & or # inside a path from being taken as part of the query.
  std::string address = "/diff?repo=" + percent_encode(repo) + "&file=" + percent_encode(file);
  if (commit) address += "&commit=" + percent_encode(*commit);
  return address;
}

std::string diff_window_title(std::string_view file, std::optional<std::string_view> commit) {
  if (!commit) return "Diff: " + std::string(file_name(file));
  // substr accepts a hash shorter than seven characters and keeps it whole; "src/a.cpp" at
  // "0123456789" gives "a.cpp @ 0123456".
  return std::string(file_name(file)) + " @ " + std::string(commit->substr(0, 7));
}

Status open_diff_window(DiffWindowFactory& windows, std::string_view repo_root, std::string_view file_path) {
  return open_window(windows, diff_window_address(repo_root, file_path, std::nullopt),
                     diff_window_title(file_path, std::nullopt));
}

Status open_commit_diff_window(DiffWindowFactory& windows, std::string_view repo_path, std::string_view commit_hash,
                               std::string_view file_path) {
  return open_window(windows, diff_window_address(repo_path, file_path, commit_hash),
                     diff_window_title(file_path, commit_hash));
}

}  // namespace tessary::commands::git
