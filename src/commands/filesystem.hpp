// The file browser: directory listings, reading and saving text files, and bookmarks. Paths are
// used as given (opening what the user picked is the job); only regular files are ever read.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "common/result.hpp"

namespace tessary::commands {

using Json = nlohmann::ordered_json;

inline constexpr std::uint64_t kMaxReadableFileBytes = 10 * 1024 * 1024;

Result<Json> read_directory(const std::string& path, bool show_hidden);
Result<std::string> read_file_content(const std::string& path);
// Writes beside the file, then renames over it. `rename_file` is ::rename; tests put a failing one
// in its place.
using RenameFunction = int (*)(const char* from, const char* to);
Status write_file_content(const std::string& path, const std::string& content, RenameFunction rename_file = nullptr);

Result<Json> get_file_bookmarks();
Result<Json> add_file_bookmark(const std::string& name, const std::string& path, bool is_dir);
Status remove_file_bookmark(const std::string& id);

}  // namespace tessary::commands
