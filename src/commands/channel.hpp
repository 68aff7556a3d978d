// The agent channel: a small MCP server (resources/tessary-channel, run by bun) through which
// Claude Code sessions started from Tessary's terminals pass tasks to one another. This module
// installs its scripts under ~/.local/share/tessary/tessary-channel, registers it in ~/.claude.json
// as "tessary-channel" (through the config editor), reports what the channel needs, refreshes the
// scripts at start, and reads the server's session and message tables for the channel panel
// (channel_sessions.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "db/models/record_json.hpp"

namespace tessary::app {
class Router;
}

namespace tessary::commands {

struct ChannelStatus {
  bool bun_installed = false;
  std::optional<std::string> bun_version;
  bool claude_installed = false;
  std::optional<std::string> claude_version;
  bool claude_version_ok = false;
  bool channel_script_exists = false;
  std::optional<std::string> channel_script_path;
  bool installed_in_claude = false;

  bool operator==(const ChannelStatus&) const = default;
};

struct ChannelPluginStatus {
  bool discord_installed = false;
  bool telegram_installed = false;

  bool operator==(const ChannelPluginStatus&) const = default;
};

struct ChannelStats {
  std::uint32_t pending = 0;
  std::uint32_t delivered = 0;
  std::uint32_t total_agents = 0;

  bool operator==(const ChannelStats&) const = default;
};

struct ChannelAgent {
  std::string name;
  std::string role;
  std::optional<std::string> role_description;
  std::optional<std::string> current_task;
  std::optional<std::string> current_task_from;
  std::optional<std::int64_t> pid;
  std::optional<std::string> cwd;
  std::string status;
  std::string started_at;
  std::string last_heartbeat;

  bool operator==(const ChannelAgent&) const = default;
};

// Binds the six channel commands.
void bind_channel_commands(app::Router& router);

// The search path for bun and claude: the user's tool folders, Linuxbrew, /usr/local/bin, then
// `inherited`; empty and relative elements are left out, so nothing is looked up in the current
// folder.
std::string extended_path(const std::filesystem::path& home, std::string_view inherited);
// Compares dotted versions number by number ("2.1.100" >= "2.1.80"; "-suffix" ignored).
bool version_gte(std::string_view a, std::string_view b);
// The scripts' folder beside the executable (development layout first, in debug builds only).
std::optional<std::filesystem::path> find_bundled_channel_dir(const std::filesystem::path& executable_folder,
                                                              bool development);
// ~/.local/share/tessary/tessary-channel
std::filesystem::path channel_install_dir(const std::filesystem::path& home);

Result<std::string> install_channel_to_claude();
Status uninstall_channel_from_claude();
Result<ChannelStatus> check_channel_status();
Result<ChannelPluginStatus> check_channel_plugins();

Result<ChannelStats> get_channel_stats();
Result<std::vector<ChannelAgent>> get_channel_agents();

// Start-up steps; none fails.
void auto_update_channel_scripts();
void patch_telegram_plugin();
void cleanup_stale_sessions();

}  // namespace tessary::commands

namespace tessary::models {
template <>
struct RecordTraits<commands::ChannelStatus> {
  using S = commands::ChannelStatus;
  static constexpr std::string_view name = "ChannelStatus";
  static constexpr auto fields() {
    return std::make_tuple(field("bunInstalled", &S::bun_installed), field("bunVersion", &S::bun_version),
                           field("claudeInstalled", &S::claude_installed), field("claudeVersion", &S::claude_version),
                           field("claudeVersionOk", &S::claude_version_ok),
                           field("channelScriptExists", &S::channel_script_exists),
                           field("channelScriptPath", &S::channel_script_path),
                           field("installedInClaude", &S::installed_in_claude));
  }
};
template <>
struct RecordTraits<commands::ChannelPluginStatus> {
  using S = commands::ChannelPluginStatus;
  static constexpr std::string_view name = "ChannelPluginStatus";
  static constexpr auto fields() {
    return std::make_tuple(field("discordInstalled", &S::discord_installed),
                           field("telegramInstalled", &S::telegram_installed));
  }
};
template <>
struct RecordTraits<commands::ChannelStats> {
  using S = commands::ChannelStats;
  static constexpr std::string_view name = "ChannelStats";
  static constexpr auto fields() {
    return std::make_tuple(field("pending", &S::pending), field("delivered", &S::delivered),
                           field("totalAgents", &S::total_agents));
  }
};
template <>
struct RecordTraits<commands::ChannelAgent> {
  using S = commands::ChannelAgent;
  static constexpr std::string_view name = "ChannelAgent";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &S::name), field("role", &S::role),
                           field("roleDescription", &S::role_description), field("currentTask", &S::current_task),
                           field("currentTaskFrom", &S::current_task_from), field("pid", &S::pid),
                           field("cwd", &S::cwd), field("status", &S::status), field("startedAt", &S::started_at),
                           field("lastHeartbeat", &S::last_heartbeat));
  }
};
}  // namespace tessary::models
