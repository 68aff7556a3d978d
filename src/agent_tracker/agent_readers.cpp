// The reader list: how each agent's reader is asked for a scan and for its projects.
#include "agent_tracker/agent_readers.hpp"

#include <sys/stat.h>

#include <array>

#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/codex_cli.hpp"
#include "agent_tracker/copilot_cli.hpp"
#include "agent_tracker/gemini_cli.hpp"
#include "agent_tracker/opencode.hpp"

namespace tessary::agent_tracker {
namespace {

namespace fs = std::filesystem;

// Since the limit is applied before the filter, a call with both can return fewer sessions than
// asked for: with a limit of 20 and 3 matches among those 20, the answer is 3, however many older
// sessions match.
Result<std::vector<AgentSessionInfo>> scan_claude_code(const fs::path& base, std::optional<std::string_view> filter,
                                                       std::optional<std::size_t> limit) {
  auto sessions = claude_code::detect_sessions_limited(base, limit);
  if (!sessions || !filter) return sessions;
  std::erase_if(*sessions, [&](const AgentSessionInfo& session) {
    // The match is a case-sensitive substring test, so "/work/app" also keeps "/work/app2". Once a
    // filter is given, even an empty one, sessions without a project path are dropped.
    return !session.project_path || session.project_path->find(*filter) == std::string::npos;
  });
  return sessions;
}

// Taking the reader's function as a template argument makes each instantiation a plain function
// that fits the scan pointer in AgentReader.
template <auto Detect>
Result<std::vector<AgentSessionInfo>> scan_filtered(const fs::path& base, std::optional<std::string_view> filter,
                                                    std::optional<std::size_t>) {
  return Detect(base, filter);
}

Result<std::vector<TrackedProject>> gemini_cli_projects(const fs::path& base) {
  return gemini_cli::get_tracked_projects_impl(base);
}

// Table order is visible in the merged answers: it breaks ties between equal times and decides
// whose project name is kept.
const std::array<AgentReader, 5> kReaders = {{
    {claude_code::kAgentType, "Claude Code", claude_code::default_base_path, scan_claude_code,
     claude_code::get_tracked_projects},
    {codex_cli::kAgentType, "Codex CLI", codex_cli::default_base_path, scan_filtered<codex_cli::detect_sessions_filtered>,
     codex_cli::get_tracked_projects_impl},
    {opencode::kAgentType, "OpenCode", opencode::default_base_path, scan_filtered<opencode::detect_sessions_filtered>,
     nullptr},
    {gemini_cli::kAgentType, "Gemini CLI", gemini_cli::default_base_path,
     scan_filtered<gemini_cli::detect_sessions_filtered>, gemini_cli_projects},
    {copilot_cli::kAgentType, "Copilot CLI", copilot_cli::default_base_path,
     scan_filtered<copilot_cli::detect_sessions_filtered>, copilot_cli::get_tracked_projects_impl},
}};

}  // namespace

std::span<const AgentReader> agent_readers() { return kReaders; }

// The pointer refers to the static table, so callers must not free it.
const AgentReader* find_agent_reader(std::string_view agent_type) {
  for (const AgentReader& reader : kReaders) {
    if (reader.agent_type == agent_type) return &reader;
  }
  return nullptr;
}

// stat follows symbolic links, so a dangling link counts as missing.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace tessary::agent_tracker
