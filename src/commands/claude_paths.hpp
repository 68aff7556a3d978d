// Where the Claude Code integrations (schedule-server installer, agent channel) look: the home
// directory, the folder of the running executable, and Claude Code's user configuration file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commands/claude_config_editor.hpp"

namespace tessary::commands {

// Development layouts and builds beside the executable are looked up only in debug builds.
#ifdef NDEBUG
inline constexpr bool kDevelopmentLookups = false;
#else
inline constexpr bool kDevelopmentLookups = true;
#endif

inline constexpr const char* kHomeUnknown = "Cannot determine home directory";

// HOME when it is an absolute path, else the account's home; nullopt when neither is known.
std::optional<std::filesystem::path> home_directory();

// The folder holding the running executable (or the one a test installed).
std::optional<std::filesystem::path> executable_directory();
void use_executable_directory_for_tests(std::optional<std::filesystem::path> folder);

// ~/.claude.json and how the editor treats it.
std::filesystem::path claude_json_path(const std::filesystem::path& home);
ClaudeConfigOptions claude_json_options();

// Whether ~/.claude.json parses and its `mcpServers` has a member `server` (read without the lock).
bool claude_json_registers(const std::filesystem::path& home, const std::string& server);

// Sets `server` in ~/.claude.json's `mcpServers` to `entry`, through the editor.
Status register_claude_mcp_server(const std::filesystem::path& home, const std::string& server,
                                  const nlohmann::json& entry);
// Removes `server` from ~/.claude.json's `mcpServers`; a missing file is left missing.
Status unregister_claude_mcp_server(const std::filesystem::path& home, const std::string& server);

// `path` as UTF-8 text, invalid bytes replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tessary::commands
