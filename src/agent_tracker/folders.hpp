// Folder listings and containment checks the file-based readers share.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "common/result.hpp"

namespace tessary::agent_tracker {

// The components of `path` below `folder` (both written the same way, e.g. both canonical);
// nothing when `path` is not strictly inside `folder`.
std::optional<std::vector<std::filesystem::path>> parts_below(const std::filesystem::path& folder,
                                                              const std::filesystem::path& path);

// The folders directly inside `folder` (symlinks followed), in listing order; entries that cannot
// be read are passed over. Fails with the system's text when the folder cannot be listed.
Result<std::vector<std::filesystem::path>> list_subfolders(const std::filesystem::path& folder);

// The entries of a folder in listing order; none when it cannot be listed.
std::vector<std::filesystem::directory_entry> folder_entries(const std::filesystem::path& folder);

}  // namespace tessary::agent_tracker
