// Where Tessary keeps its files. Both programs compute the data directory through here, so the
// desktop application and tessary-mcp always meet at the same database file.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace tessary {

inline constexpr const char* kAppIdentifier = "app.tessary";
inline constexpr const char* kDatabaseFileName = "tessary.db";

// The user's home directory: $HOME when it is an absolute path, else the password database's entry.
Result<std::filesystem::path> home_dir();

// $XDG_DATA_HOME/app.tessary, or ~/.local/share/app.tessary when XDG_DATA_HOME is unset or relative.
Result<std::filesystem::path> app_data_dir();

// Creates the data directory (missing parents with default modes, the directory itself 0700).
Result<std::filesystem::path> ensure_app_data_dir();

// The database file inside the data directory (not created).
Result<std::filesystem::path> database_path();

// Creates the file with mode 0600 when missing and narrows an existing one to 0600.
Status ensure_private_file(const std::filesystem::path& file);

}  // namespace tessary
