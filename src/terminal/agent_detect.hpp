// Finds the coding agent at work below a shell (from a process-table snapshot) or around the
// application itself (from its environment). Matching is the registry's; this file only decides
// where to look and in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "terminal/agent_registry.hpp"
#include "terminal/process_table.hpp"

namespace tessary::terminal {

// Looks through up to three generations below `shell_pid`, breadth first; within a generation
// the first matching row of the snapshot wins. The winner's cwd is read only for the winner.
std::optional<DetectedAgent> detect_agent_in_children(std::uint32_t shell_pid, const ProcessTable& table);

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment (values that are not valid UTF-8 count as unset).
std::optional<std::string> lookup_process_env(const char* name);

// AGENT (else AI_AGENT) naming a registry id or display name, then the agents' own markers.
std::optional<DetectedAgent> detect_host_agent_from_env(const EnvLookup& lookup = lookup_process_env);

}  // namespace tessary::terminal
