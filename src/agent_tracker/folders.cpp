/*
 * Lists folders through error codes rather than exceptions, and compares paths by their components
 * without touching the disk.
 */
#include "agent_tracker/folders.hpp"

namespace tessary::agent_tracker {

namespace fs = std::filesystem;

std::optional<std::vector<fs::path>> parts_below(const fs::path& folder, const fs::path& path) {
  auto folder_it = folder.begin();
  auto path_it = path.begin();
  for (; folder_it != folder.end(); ++folder_it, ++path_it) {
    if (folder_it->empty()) continue;  // a trailing separator
    // Whole components are compared, so /a/bc is not taken to be inside /a/b, as a text prefix
    // test would have it.
    if (path_it == path.end() || *folder_it != *path_it) return std::nullopt;
  }
  std::vector<fs::path> parts(path_it, path.end());
  if (parts.empty()) return std::nullopt;
  return parts;
}

Result<std::vector<fs::path>> list_subfolders(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return fail(error.message());
  std::vector<fs::path> folders;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // An error midway ends the listing, and the folders found so far are returned as a success.
    if (error) break;
    std::error_code kind_error;
    if (it->is_directory(kind_error)) folders.push_back(it->path());
  }
  return folders;
}

std::vector<fs::directory_entry> folder_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A failed listing looks like an empty folder here, unlike in list_subfolders.
  if (error) return out;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    out.push_back(*it);
  }
  return out;
}

}  // namespace tessary::agent_tracker
