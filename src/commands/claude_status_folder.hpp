// The per-user folder where the status bridge script leaves one snapshot per Claude Code process:
// $XDG_RUNTIME_DIR/tessary-claude-status, else "claude-status" in the data directory. It is made
// 0700, and a folder there that is a link or belongs to someone else is never used.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace tessary::commands {

// Where the folder belongs (nothing is checked or made).
Result<std::filesystem::path> claude_status_folder_path();

// The folder, made when missing and narrowed to 0700. The error names the path and the fault.
Result<std::filesystem::path> ensure_claude_status_folder();

// The folder when it exists and is the user's own directory (no link); never makes it.
Result<std::filesystem::path> existing_claude_status_folder();

}  // namespace tessary::commands
