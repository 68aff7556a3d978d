// Which of the nine coding-agent tools are installed, where and in which version. Each tool is
// probed with `which` on an extended search path, then through the "version" of the node package
// its program links into, else its own "--version" output. All nine probes run at once; the
// answer is kept for an hour unless a refresh is forced.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::app {
class Router;
}

namespace tessary::commands {

struct AgentTool {
  std::string_view id;
  std::string_view name;
  std::string_view program;
};

// The probed tools, in the terminal agent registry's order and with its texts.
const std::array<AgentTool, 9>& agent_tool_table();

struct AgentVersionInfo {
  std::string agent_id;
  std::string agent_name;
  std::string binary_name;
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> binary_path;
  std::int64_t detected_at = 0;  // ms since the epoch at the start of the probe
};

// {agentId, agentName, binaryName, installed, version, binaryPath, detectedAt} in that order.
nlohmann::ordered_json to_json(const AgentVersionInfo& info);

// The version in a "--version" output: the first word that is a three-part version (an optional
// "v", digits and dots), else the first two-part one. Words are split at white space and "/",
// trailing "," and "." dropped.
std::optional<std::string> parse_version(std::string_view text);

// The "version" of the package.json nearest above the program's real file (five folders at most)
// whose "bin" maps `program_name`: the package that installed the program. A package.json of
// anything else on the way up (a project folder that holds tools, a nested module) is passed by.
std::optional<std::string> read_node_package_version(const std::string& program_path, std::string_view program_name);

// One probe, with the scheduler's extended search path (schedule_chat.hpp) as the children's PATH:
// it holds absolute folders only, so nothing is looked up in the current folder. Every child runs
// in its own process group with a 5 s limit and is killed with its group past it.
AgentVersionInfo detect_single_agent(const AgentTool& tool);

// detect_agent_versions {forceRefresh} -> [AgentVersionInfo] sorted by agent id, nine rows
std::vector<AgentVersionInfo> detect_agent_versions(bool force_refresh);

void bind_agent_versions_commands(app::Router& router);

}  // namespace tessary::commands
