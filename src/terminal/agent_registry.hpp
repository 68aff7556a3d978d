// The agent registry: the ordered table of the coding agents Tessary recognises, the matching rule
// that every detection shares, and the record of an agent found at work. Where the agents are
// looked for (a process tree, the environment) is agent_detect's business.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::terminal {

struct AgentEntry {
  std::string_view id;
  std::string_view display_name;
  std::span<const std::string_view> binary_names;
};

// In match priority: when one line names several agents, the earlier entry wins.
std::span<const AgentEntry> agent_registry();

struct DetectedAgent {
  std::string agent_id;
  std::string agent_name;
  std::uint32_t pid = 0;       // 0 when found from the environment
  std::string command;         // the process's argument string, or "env:..." from the environment
  std::optional<std::string> cwd;

  bool operator==(const DetectedAgent&) const = default;
};

// {agentId, agentName, pid, command, cwd} in that order.
nlohmann::ordered_json to_json(const DetectedAgent& agent);

// The part after the last '/', lower-cased ("" for a word ending in '/').
std::string reduce_to_program_name(std::string_view word);

// The first registry entry whose binary name equals the reduced command name or any reduced
// whitespace-separated word of the argument string.
const AgentEntry* match_against_registry(std::string_view command_name, std::string_view arguments);

// The registry id of the agent a command line runs, judged by its words alone.
std::optional<std::string> detect_agent_from_command(std::string_view command_line);

}  // namespace tessary::terminal
