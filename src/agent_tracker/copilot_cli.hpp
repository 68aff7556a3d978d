// The Copilot CLI reader: one folder per session under <home>/.copilot/session-state, holding a
// small "workspace.yaml" (working directory, times, summary, branch) and an "events.jsonl" with
// the session's events. Lists sessions with tokens, cost and prompts, the projects they ran in,
// one session's messages and its tools and changed lines, this month's requests and the live
// figures of the session running in a directory. Only reads; never writes Copilot CLI's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_tracker/agent_log_parser.hpp"
#include "agent_tracker/records.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker::copilot_cli {

inline constexpr std::string_view kAgentType = "copilot-cli";

// <home>/.copilot
std::filesystem::path default_base_path();

// The "model" text of <base>/config.json; nothing when the file, the JSON or the member is missing.
std::optional<std::string> read_default_model(const std::filesystem::path& base);

// The key/value pairs of a "workspace.yaml", read line by line (not a full YAML parser): "key: value"
// pairs with trimmed key and value, quotes kept, block values (">", "|", ">-", "|-") joined with
// line feeds, later keys replacing earlier ones, every other line skipped.
std::map<std::string, std::string> parse_workspace_yaml(std::string_view text);

// What one "events.jsonl" says about a session.
// Token sums of one model, from the model metrics of the shutdown events.
struct ModelTokens {
  std::string model;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
};

struct CopilotEventSummary {
  std::vector<std::pair<std::string, std::uint32_t>> tool_counts;  // most used first
  std::vector<std::string> files_modified;                         // every shutdown's list, in order
  std::optional<std::string> model;                                // of the last model change
  std::optional<std::string> first_prompt;                         // cut at 200 characters + "..."
  std::optional<std::string> last_prompt;
  std::uint64_t output_tokens = 0;  // shutdown metrics, else the answers' sum
  std::uint64_t input_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::vector<ModelTokens> model_tokens;  // the shutdown metrics per model, in order of appearance
  double premium_requests = 0.0;
  std::uint32_t interaction_count = 0;  // distinct interaction ids of the answers
  std::uint32_t lines_added = 0;        // of the last shutdown reporting code changes
  std::uint32_t lines_removed = 0;
  bool uses_premium_model = false;
};

// The summary of an events file; a file that cannot be opened gives an empty summary. Damaged,
// blank and cut-off lines are skipped.
CopilotEventSummary parse_events_jsonl(const std::filesystem::path& events);

// Whether requests to the model count as premium requests (by words of its lower-cased name).
bool is_premium_model(std::string_view model);

// Every session with a readable "workspace.yaml", newest activity first (stable). With a filter,
// only sessions whose working directory (else git root) contains it. Events are read in parallel.
Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const std::filesystem::path& base,
                                                               std::optional<std::string_view> project_filter);

// Project paths with their session counts and latest start, latest first.
Result<std::vector<TrackedProject>> get_tracked_projects_impl(const std::filesystem::path& base);

// One session's summary and messages, given the session's folder. Fails with
// "Failed to open {path}: {reason}" when its "events.jsonl" cannot be opened.
Result<AgentSessionDetail> parse_session_detail(const std::filesystem::path& session_folder);

// The detail with the session's tool counts, changed files and lines, and one timeline event per prompt.
Result<EnrichedSessionDetail> enrich_session(const std::filesystem::path& session_folder);

// A session locator handed back by a page (a session's "events.jsonl" path), checked before
// anything reads it: its folder must resolve (symlinks followed) to a folder directly inside
// <base>/session-state. Returns that resolved session folder.
Result<std::filesystem::path> resolve_session_locator(const std::filesystem::path& base, std::string_view locator);

// This calendar month's requests and premium requests.
struct CopilotUsage {
  std::uint32_t monthly_requests = 0;
  double monthly_premium_requests = 0.0;
};

Json to_json(const CopilotUsage& value);

// 00:00:00 UTC on the first day of the UTC month holding `now_ms`, in milliseconds since the epoch.
std::int64_t month_start_ms(std::int64_t now_ms);

// The usage of the sessions of <base>/session-state created at or after the start of the month
// holding `now_ms`. Sessions created earlier are skipped before their events are opened; never fails.
CopilotUsage get_monthly_usage(const std::filesystem::path& base, std::int64_t now_ms);

// The same for the default base folder and the current time.
CopilotUsage get_monthly_usage();

// The figures of the newest session whose working directory (else git root) is exactly
// `working_directory`; nothing when there is none or no session-state folder. Fails with
// "Failed to read Copilot session-state: {reason}" when the folder cannot be listed.
Result<std::optional<LiveAgentCost>> get_live_cost_for_cwd(const std::filesystem::path& base,
                                                           std::string_view working_directory);

// The reader behind the common interface.
class CopilotCliParser final : public AgentLogParser {
 public:
  std::string_view agent_type() const override { return kAgentType; }
  std::filesystem::path default_base_path() const override { return copilot_cli::default_base_path(); }
  Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(
      const std::filesystem::path& base, std::optional<std::string_view> project_filter) const override {
    return copilot_cli::detect_sessions_filtered(base, project_filter);
  }
  Result<std::vector<TrackedProject>> get_tracked_projects(const std::filesystem::path& base) const override {
    return get_tracked_projects_impl(base);
  }
  Result<std::vector<TrackedProject>> get_tracked_projects_impl(const std::filesystem::path& base) const {
    return copilot_cli::get_tracked_projects_impl(base);
  }
  Result<AgentSessionDetail> parse_session_detail(const std::filesystem::path& session_folder) const {
    return copilot_cli::parse_session_detail(session_folder);
  }
  Result<EnrichedSessionDetail> enrich_session(const std::filesystem::path& session_folder) const {
    return copilot_cli::enrich_session(session_folder);
  }
  Result<std::filesystem::path> resolve_session_locator(const std::filesystem::path& base,
                                                        std::string_view locator) const {
    return copilot_cli::resolve_session_locator(base, locator);
  }
  Result<std::optional<LiveAgentCost>> get_live_cost_for_cwd(const std::filesystem::path& base,
                                                             std::string_view working_directory) const {
    return copilot_cli::get_live_cost_for_cwd(base, working_directory);
  }
};

}  // namespace tessary::agent_tracker::copilot_cli
