// The one list of agent readers that the merged answers visit, in their fixed order: Claude Code,
// Codex CLI, OpenCode, Gemini CLI, Copilot CLI. Each entry names the reader's base folder, its
// session listing and its project listing; a reader added here takes part in every merged list.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agent_tracker/records.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker {

struct AgentReader {
  std::string_view agent_type;  // "claude-code", ...
  std::string_view display_name;  // "Claude Code", ... (in the scan warning)
  std::filesystem::path (*base_path)();
  // The reader's sessions for a scan: Claude Code gives at most `limit` (newest first) and then
  // keeps only sessions whose project contains the filter; the others filter themselves and
  // ignore the limit.
  Result<std::vector<AgentSessionInfo>> (*scan)(const std::filesystem::path& base,
                                                std::optional<std::string_view> project_filter,
                                                std::optional<std::size_t> limit);
  // Null for a reader that contributes no projects.
  Result<std::vector<TrackedProject>> (*projects)(const std::filesystem::path& base);
};

// Every reader, in scan order.
std::span<const AgentReader> agent_readers();

// The reader of an agent id compared exactly; null for an unknown one.
const AgentReader* find_agent_reader(std::string_view agent_type);

// Whether the metadata of the file or folder can be read (a missing agent folder leaves the agent out).
bool path_exists(const std::filesystem::path& path);

}  // namespace tessary::agent_tracker
