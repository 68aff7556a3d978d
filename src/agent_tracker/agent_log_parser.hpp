// The interface each agent reader implements. Readers are stateless: every call reads the
// agent's files afresh, and several calls may run at once on different threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agent_tracker/records.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker {

class AgentLogParser {
 public:
  AgentLogParser() = default;
  virtual ~AgentLogParser() = default;
  AgentLogParser(const AgentLogParser&) = delete;
  AgentLogParser& operator=(const AgentLogParser&) = delete;

  // The reader's agent id, e.g. "claude-code".
  virtual std::string_view agent_type() const = 0;

  // The agent's history folder under the home directory ("/" stands in for an unknown home).
  virtual std::filesystem::path default_base_path() const = 0;

  // The agent's sessions; with a filter, only those of that project (each reader says how it matches).
  virtual Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(
      const std::filesystem::path& base, std::optional<std::string_view> project_filter) const = 0;

  // The project folders the agent ran sessions in.
  virtual Result<std::vector<TrackedProject>> get_tracked_projects(const std::filesystem::path& base) const = 0;
};

// $HOME when it is set to an absolute path, else the password database's entry, else "/".
std::filesystem::path home_directory();

}  // namespace tessary::agent_tracker
