// The answers across every agent: one session list newest first, the usage summary (totals, UTC
// days, models), the merged project list and the live figures of the session an agent is running
// in a terminal. Asks the readers of agent_readers.hpp afresh on every call; a missing agent
// folder leaves the agent out and a failing reader is left out of the merged lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "agent_tracker/records.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker {

// The sessions of every agent, newest activity first (stable: equal times keep reader order,
// untimed sessions go last), cut to `limit`. Only Claude Code is limited before the merge.
std::vector<AgentSessionInfo> scan_all_agents(std::optional<std::string_view> project_filter,
                                              std::optional<std::size_t> limit);

// The usage summary of the sessions whose activity time is at or after `since_ms` (all sessions
// when none is given).
AgentStats get_all_stats(std::optional<std::string_view> project_filter, std::optional<std::int64_t> since_ms);

// The usage summary of these sessions, in list order.
AgentStats summarize_usage(const std::vector<AgentSessionInfo>& sessions, std::optional<std::int64_t> since_ms);

// "%Y-%m-%d" of the UTC day holding the time (days before 1970 included).
std::string utc_day(std::int64_t time_ms);

// The projects of every agent merged by exact path: the first reader's name, summed counts, the
// latest activity; newest activity first, projects without activity last.
std::vector<TrackedProject> get_all_projects();

// The live figures of the agent's session in the working directory; nothing when there is none.
// Fails only for Codex CLI ("Failed to open Codex DB: {}", "Query error: {}") and with the
// Copilot CLI reader's own error.
Result<std::optional<LiveAgentCost>> get_live_session_cost(std::string_view agent_type,
                                                           std::string_view working_directory,
                                                           std::optional<std::string_view> session_file);

}  // namespace tessary::agent_tracker
