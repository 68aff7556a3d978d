// The session commands of the agent tracker: session lists, one session's detail with or without
// its extras, the usage summary, projects, live figures and timelines of running sessions, Claude
// Code's statistics file and the names users give sessions. The nine asynchronous commands hand
// their work to the runtime's blocking pool. Every session locator a page hands back is checked
// against the folder of the agent it names before anything is read.
#pragma once

#include <string_view>

#include "agent_tracker/records.hpp"
#include "common/result.hpp"

namespace tessary::app {
class Router;
}

namespace tessary::commands {

// One session's summary and messages, routed by its locator.
Result<agent_tracker::AgentSessionDetail> get_agent_session_detail(std::string_view session_file);

// The same with the extras the session's agent knows (subagents, tool usage, impact, timeline).
Result<agent_tracker::EnrichedSessionDetail> get_enriched_session_detail(std::string_view session_file);

void bind_agent_tracker_commands(app::Router& router);

}  // namespace tessary::commands
