// The one writer of Claude Code's JSON configuration files (~/.claude.json, ~/.claude/settings.json).
// An edit takes an advisory lock beside the file, re-reads the file under it, refuses a file that
// does not parse or is not an object (leaving it byte for byte), keeps one backup of the file as it
// was before Tessary first changed it, and replaces it by renaming a fully written temporary file
// with the file's mode. What to change is the caller's; the file's format is Claude Code's.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"

namespace tessary::commands {

struct ClaudeConfigOptions {
  // How error texts name the file ("~/.claude.json"); empty: the path itself.
  std::string display_name;
  // Put before the JSON reader's own description of a parse failure ("" keeps it alone).
  std::string parse_error_prefix;
  // The error for a root that is not an object; empty: "<display name> is not a JSON object".
  std::string not_object_error;
  // Refuse a document whose `mcpServers` exists and is not an object (~/.claude.json).
  bool check_mcp_servers = false;
  // A missing file: do nothing at all (no lock, no file) instead of editing an empty object.
  bool skip_when_missing = false;
};

// The change to make; an error aborts the edit and leaves the file as it was.
using ClaudeConfigMutation = std::function<Status(nlohmann::json& document)>;

// The text Tessary writes: two-space indent, object members in ascending byte order of their
// names, "{}" and "[]" for empty ones, no line feed at the end.
std::string claude_config_text(const nlohmann::json& document);

// Reads and checks the file without locking; a missing file reads as an empty object.
Result<nlohmann::json> read_claude_config(const std::filesystem::path& file, const ClaudeConfigOptions& options);

// The locked edit. A new file is created with mode 0600; an existing one keeps its mode. Neither
// the lock file nor the temporary file is left behind, whether the edit succeeds or not. When
// `file` is a symbolic link, its target (resolved once, through any chain of links) is written,
// atomically in the target's own folder, and the link stays; a link to nothing, or to a file whose
// folder cannot be written, is an error that changes nothing.
Status edit_claude_config(const std::filesystem::path& file, const ClaudeConfigMutation& mutate,
                          const ClaudeConfigOptions& options = {});

// Before an installer writes anything of its own: an error when `file` is a link whose target
// cannot be reached or whose folder cannot be written (the edit would fail the same way).
Status check_claude_config_writable(const std::filesystem::path& file, const ClaudeConfigOptions& options = {});

// "<file>.tessary-backup": the file as it was before Tessary's first change to it.
std::filesystem::path claude_config_backup_path(const std::filesystem::path& file);
// "<file>.lock": the lock file of the edit.
std::filesystem::path claude_config_lock_path(const std::filesystem::path& file);

}  // namespace tessary::commands
