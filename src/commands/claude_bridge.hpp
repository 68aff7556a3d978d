// The status-line bridge for Claude Code: a script of Tessary's takes the place of the user's
// status-line command in ~/.claude/settings.json. It saves every status document Claude Code hands
// it as a snapshot named after the Claude Code process, then runs the user's previous command
// (kept in a file beside it) with the same input, so the user's own status line keeps working.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace tessary::app {
class Router;
}

namespace tessary::commands {

// ~/.claude/tessary-status-bridge.sh, ~/.claude/.tessary-original-statusline and
// ~/.claude/settings.json; nothing when the home directory is unknown.
std::optional<std::filesystem::path> bridge_script_path();
std::optional<std::filesystem::path> saved_status_command_path();
std::optional<std::filesystem::path> claude_settings_path();

// "statusLine" -> "command" of settings.json; nothing on any failure.
std::optional<std::string> read_claude_status_command();
// Sets "statusLine" to {"command": C, "type": "command"}, or removes it without a command.
Status write_claude_status_command(const std::optional<std::string>& command);

// The script's text. The snapshot folder and the saved-command file are carried single-quoted;
// the previous command is read from that file when the script runs and run by /bin/bash -c.
std::string bridge_script_text(const std::filesystem::path& status_folder, const std::filesystem::path& saved_command,
                               bool has_previous_command);

// install_claude_bridge {} -> the script's path
Result<std::string> install_claude_bridge();
// uninstall_claude_bridge {} -> null
Status uninstall_claude_bridge();
// check_claude_bridge_status {} -> {installed, originalCommand}
nlohmann::ordered_json check_claude_bridge_status();

// Binds the bridge commands and read_claude_context.
void bind_claude_bridge_commands(app::Router& router);

}  // namespace tessary::commands
