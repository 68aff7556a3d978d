// The Claude Code reader: one JSON-lines log per session under <base>/projects/<encoded cwd>/.
// Listing and per-session totals, titles and prompts, tracked projects, the enrichment of one
// session (tool calls, tool usage, file impact, subagents, phase timeline), and the helpers for
// sessions being written right now. Only reads; never writes Claude Code's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_tracker/agent_log_parser.hpp"
#include "agent_tracker/records.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker::claude_code {

inline constexpr std::string_view kAgentType = "claude-code";

// <home>/.claude
std::filesystem::path default_base_path();

// Session logs (".jsonl" directly inside a folder of <base>/projects), most recently modified
// first; with a limit, only the first `limit` of them.
std::vector<std::filesystem::path> find_session_files(const std::filesystem::path& base,
                                                      std::optional<std::size_t> limit);

// Sessions of the newest `limit` logs (all without a limit), newest activity first. Logs that
// cannot be opened or hold no message are left out. Logs are read in parallel.
Result<std::vector<AgentSessionInfo>> detect_sessions_limited(const std::filesystem::path& base,
                                                              std::optional<std::size_t> limit);

// One log's summary and messages. Fails only when the log cannot be opened.
Result<AgentSessionDetail> parse_jsonl_file(const std::filesystem::path& path);

// One log's summary without keeping its messages (what the listing uses).
Result<AgentSessionInfo> parse_session_summary(const std::filesystem::path& path);

// A short title from a prompt: its first heading, else its first line that is not a tag or
// boilerplate, else the whole text with white space collapsed; cut to 80 characters.
std::string extract_topic_title(std::string_view text);

// Trimmed and cut to 80 characters (followed by U+2026 when cut).
std::string truncate_title(std::string_view text);

// One project per folder of <base>/projects holding logs, most recently active first.
Result<std::vector<TrackedProject>> get_tracked_projects(const std::filesystem::path& base);

// A session locator handed back by a page, checked before anything reads it: it must resolve
// (symlinks followed) to a ".jsonl" file inside <base>/projects. Returns the resolved path.
Result<std::filesystem::path> resolve_session_locator(const std::filesystem::path& base, std::string_view locator);

// ---- enrichment of one session ----

// Tool calls of the log in order. Fails only when the log cannot be opened.
Result<std::vector<AgentToolEvent>> parse_timeline(const std::filesystem::path& path);

// Calls per tool name, most used first.
std::vector<ToolUsageBreakdown> compute_tool_usage(const std::filesystem::path& path);

// Files written or edited and the lines added and removed.
SessionImpact compute_impact(const std::filesystem::path& path);

// Subagents from <session_folder>/subagents/agent-*.meta.json and their logs.
std::vector<SubagentInfo> parse_subagents(const std::filesystem::path& session_folder);

// Tool calls merged into runs of working phases, followed by one event per subagent.
std::vector<SessionTimelineEvent> build_timeline(const std::filesystem::path& path,
                                                 const std::vector<SubagentInfo>& subagents);

// ---- sessions being written right now ----

// Logs modified at most `max_age_seconds` ago (whole seconds), in listing order.
std::vector<LiveSessionFile> find_live_session_files(const std::filesystem::path& base, std::uint64_t max_age_seconds);

// For each process that has a Claude Code session log open, that log's path (the last one found).
// Reads /proc/<pid>/fd; where /proc is not mounted, asks `lsof`.
std::map<std::uint32_t, std::string> map_pids_to_session_files(const std::vector<std::uint32_t>& pids);

// The pid map from `lsof -Fpn` output ("p<pid>" and "n<path>" lines).
std::map<std::uint32_t, std::string> parse_lsof_output(std::string_view output);

// The newest log of the working directory's folder written within the last 300 seconds.
std::optional<std::filesystem::path> find_latest_session_by_cwd(const std::filesystem::path& base,
                                                                std::string_view working_directory);

// The reader behind the common interface.
class ClaudeCodeParser final : public AgentLogParser {
 public:
  std::string_view agent_type() const override { return kAgentType; }
  std::filesystem::path default_base_path() const override { return claude_code::default_base_path(); }
  // All sessions; with a filter, those whose working directory contains it.
  Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(
      const std::filesystem::path& base, std::optional<std::string_view> project_filter) const override;
  Result<std::vector<TrackedProject>> get_tracked_projects(const std::filesystem::path& base) const override {
    return claude_code::get_tracked_projects(base);
  }
};

}  // namespace tessary::agent_tracker::claude_code
