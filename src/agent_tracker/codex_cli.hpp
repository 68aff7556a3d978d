// The Codex CLI reader: threads are rows of the `threads` table of Codex CLI's state database
// under <home>/.codex, each naming a JSON-lines rollout file with the conversation. Lists threads
// with tokens, cost, model and prompts, the projects they ran in, one thread's messages and its
// tool counts. Opens the database read-only and never writes Codex CLI's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_tracker/agent_log_parser.hpp"
#include "agent_tracker/records.hpp"
#include "common/result.hpp"

namespace tessary::agent_tracker::codex_cli {

inline constexpr std::string_view kAgentType = "codex-cli";
// A session locator naming a thread by id rather than by its rollout file.
inline constexpr std::string_view kThreadLocatorPrefix = "codex://";

// <home>/.codex (CODEX_HOME is not consulted).
std::filesystem::path default_base_path();

// <base>/state_6.sqlite when it exists, else <base>/state_5.sqlite when it exists, else nothing.
std::optional<std::filesystem::path> find_codex_db(const std::filesystem::path& base);

// The account's rate-limit windows as a token event last reported them.
struct RolloutRateLimits {
  double primary_used_percent = 0.0;
  std::int64_t primary_resets_at = 0;
  std::optional<double> secondary_used_percent;
  std::optional<std::int64_t> secondary_resets_at;
  std::optional<std::string> plan_type;
};

// What a rollout file says about tokens, model and limits.
struct RolloutInfo {
  std::optional<std::string> model;  // of the first turn context naming one
  std::uint64_t input_tokens = 0;    // last total input minus last cached input, floored at 0
  std::uint64_t output_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::optional<std::uint64_t> context_tokens;  // total tokens of the last model call
  std::optional<std::uint64_t> context_window;
  std::optional<RolloutRateLimits> rate_limits;
};

// The rollout's totals (the last token event's running totals, not a sum); nothing when the file
// cannot be opened or names neither a model nor any token usage. Damaged lines are skipped.
std::optional<RolloutInfo> parse_rollout_tokens(const std::filesystem::path& rollout);

// Every thread, newest created first, with the rollouts' totals read in parallel. With a filter,
// only threads whose working directory contains it. No database: an empty list.
Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const std::filesystem::path& base,
                                                               std::optional<std::string_view> project_filter);

// Working directories with their thread counts, most recently updated first.
Result<std::vector<TrackedProject>> get_tracked_projects_impl(const std::filesystem::path& base);

// One thread's summary and the messages of its rollout, in file order.
Result<AgentSessionDetail> parse_session_detail(const std::filesystem::path& base, std::string_view thread_id);

// The detail with the thread's tool calls counted per tool, most used first.
Result<EnrichedSessionDetail> enrich_session(const std::filesystem::path& base, std::string_view thread_id);

// The id of the thread whose rollout file is `rollout_path`, looked up in the state database
// `db`: how a locator naming a rollout file is checked before the thread is read. Only paths
// Codex CLI recorded are ever read.
Result<std::string> find_thread_by_rollout_path(const std::filesystem::path& db, std::string_view rollout_path);

// The reader behind the common interface.
class CodexCliParser final : public AgentLogParser {
 public:
  std::string_view agent_type() const override { return kAgentType; }
  std::filesystem::path default_base_path() const override { return codex_cli::default_base_path(); }
  Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(
      const std::filesystem::path& base, std::optional<std::string_view> project_filter) const override {
    return codex_cli::detect_sessions_filtered(base, project_filter);
  }
  Result<std::vector<TrackedProject>> get_tracked_projects(const std::filesystem::path& base) const override {
    return get_tracked_projects_impl(base);
  }
  Result<std::vector<TrackedProject>> get_tracked_projects_impl(const std::filesystem::path& base) const {
    return codex_cli::get_tracked_projects_impl(base);
  }
  Result<AgentSessionDetail> parse_session_detail(const std::filesystem::path& base, std::string_view thread_id) const {
    return codex_cli::parse_session_detail(base, thread_id);
  }
  Result<EnrichedSessionDetail> enrich_session(const std::filesystem::path& base, std::string_view thread_id) const {
    return codex_cli::enrich_session(base, thread_id);
  }
};

}  // namespace tessary::agent_tracker::codex_cli
