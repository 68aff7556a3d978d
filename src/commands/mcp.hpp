// The schedule-server installer for Claude Code: puts a copy of tessary-mcp at
// ~/.local/bin/tessary-mcp, registers it as the "Tessary" server in ~/.claude.json (through the
// config editor), reports both, hands out the manual-setup text, opens another client's
// configuration file, and refreshes the installed copy at start when the bundle carries a newer one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "db/models/record_json.hpp"

namespace tessary::app {
class Router;
}

namespace tessary::commands {

struct McpStatus {
  bool binary_exists = false;
  std::optional<std::string> binary_path;
  bool installed_in_claude = false;

  bool operator==(const McpStatus&) const = default;
};

// Binds check_mcp_status, install_mcp_to_claude, uninstall_mcp_from_claude, get_mcp_config_json
// and open_mcp_config_file.
void bind_mcp_commands(app::Router& router);

// "tessary-mcp" in `executable_folder`; with `development`, else the first `tessary-mcp-*` build
// there that is not a ".dwarf" file.
std::optional<std::filesystem::path> find_bundled_mcp_binary(const std::filesystem::path& executable_folder,
                                                             bool development);
std::optional<std::filesystem::path> find_bundled_mcp_binary();
// The installed copy when it exists, else the bundle's.
std::optional<std::filesystem::path> find_mcp_binary();
// Whether ~/.claude.json registers "Tessary".
bool check_claude_settings();

McpStatus check_mcp_status();
Result<std::string> install_mcp_to_claude();
Status uninstall_mcp_from_claude();
Result<std::string> get_mcp_config_json();
Status open_mcp_config_file(const std::string& config_path);

// Start-up step: refreshes the installed copy from a newer bundle copy while the user has either
// the copy or the registration. Never fails.
void auto_sync_mcp_binary();

}  // namespace tessary::commands

namespace tessary::models {
template <>
struct RecordTraits<commands::McpStatus> {
  using S = commands::McpStatus;
  static constexpr std::string_view name = "McpStatus";
  static constexpr auto fields() {
    return std::make_tuple(field("binaryExists", &S::binary_exists), field("binaryPath", &S::binary_path),
                           field("installedInClaude", &S::installed_in_claude));
  }
};
}  // namespace tessary::models
