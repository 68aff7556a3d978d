// Merging the readers' answers: the session list, the usage summary, the project list and the
// live cost of a running session.
#include "agent_tracker/aggregation.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_map>

#include "agent_tracker/agent_readers.hpp"
#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/codex_cli.hpp"
#include "agent_tracker/copilot_cli.hpp"
#include "agent_tracker/pricing.hpp"
#include "agent_tracker/text.hpp"
#include "agent_tracker/token_sums.hpp"
#include "common/log.hpp"
#include "common/sqlite.hpp"
#include "db/row_reader.hpp"

namespace tessary::agent_tracker {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDayMs = 86'400'000;

// Newest first; sessions without a time after all others; stable.
void sort_newest_first(std::vector<AgentSessionInfo>& sessions) {
  // Two untimed sessions compare as equal, which keeps the comparison a valid strict ordering and
  // leaves them in reader order.
  std::stable_sort(sessions.begin(), sessions.end(), [](const AgentSessionInfo& a, const AgentSessionInfo& b) {
    const auto ta = a.activity_time();
    const auto tb = b.activity_time();
    if (ta && tb) return *ta > *tb;
    return ta.has_value() && !tb.has_value();
  });
}

// Adds in 64 bits and stops at the 32-bit maximum instead of wrapping: 4294967290 plus 10 gives
// 4294967295.
std::uint32_t add_count(std::uint32_t total, std::uint64_t more) {
  const std::uint64_t sum = static_cast<std::uint64_t>(total) + more;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

// A cost as a sort key: an unknown (NaN) cost sorts as the lowest.
double cost_key(double cost) { return std::isnan(cost) ? -std::numeric_limits<double>::infinity() : cost; }

// Finds one log, parses it whole and copies its totals. A missing folder, no matching log and a
// log that fails to parse all answer nothing, so this path itself returns no error.
std::optional<LiveAgentCost> claude_code_live_cost(std::string_view working_directory,
                                                   std::optional<std::string_view> session_file) {
  const fs::path base = claude_code::default_base_path();
  if (!path_exists(base)) return std::nullopt;
  // A given log counts only when it is one of Claude Code's own session logs.
  std::optional<fs::path> log;
  if (session_file) {
    if (auto resolved = claude_code::resolve_session_locator(base, *session_file)) log = std::move(*resolved);
  }
  // A given log that does not resolve is not a failure: the search falls back to the latest
  // session of the working directory.
  if (!log) log = claude_code::find_latest_session_by_cwd(base, working_directory);
  if (!log) return std::nullopt;
  auto detail = claude_code::parse_jsonl_file(*log);
  if (!detail) return std::nullopt;
  // The reference points into the local detail, so the model name can be moved out of it below.
  AgentSessionInfo& info = detail->info;
  LiveAgentCost cost;
  cost.agent_type = std::string(claude_code::kAgentType);
  cost.session_file = path_text(*log);
  cost.model_name = std::move(info.model_name);
  cost.total_input_tokens = info.total_input_tokens;
  cost.total_output_tokens = info.total_output_tokens;
  cost.total_cache_read_tokens = info.total_cache_read_tokens;
  cost.estimated_cost_usd = info.estimated_cost_usd;
  cost.message_count = info.message_count;
  cost.started_at = info.started_at;
  return cost;
}

// Holds the thread's columns as owned values, so they outlive the statement and the database they
// were read from.
struct CodexThreadRow {
  std::string id;
  std::int64_t tokens_used = 0;
  std::int64_t created_at = 0;
  std::optional<std::string> rollout_path;
};

// Picks the directory's newest thread from the database, then prefers the token counts in its
// rollout file over the database's single total. Only a failed open or prepare is an error; a
// missing folder, database or row, or an unreadable column, answers nothing.
Result<std::optional<LiveAgentCost>> codex_cli_live_cost(std::string_view working_directory) {
  const fs::path base = codex_cli::default_base_path();
  if (!path_exists(base)) return std::nullopt;
  const auto db_path = codex_cli::find_codex_db(base);
  if (!db_path) return std::nullopt;
  CodexThreadRow row;
  {
    // The inner scope ends the statement and then the connection before the rollout file is
    // parsed, so the database is not held open during that work.
    auto db = sqlite::Database::open_read_only(*db_path);
    if (!db) return fail("Failed to open Codex DB: " + db.error());
    // The directory must match exactly, and the newest thread is chosen by creation time, not by
    // latest use.
    auto statement = db->prepare(
        "SELECT id, tokens_used, created_at, rollout_path FROM threads WHERE cwd = ?1 ORDER BY created_at DESC LIMIT 1");
    if (!statement) return fail("Query error: " + statement.error());
    statement->bind(1, working_directory);
    // A failed step and an empty result are treated alike here, as no live session.
    if (auto has_row = statement->step(); !has_row || !*has_row) return std::nullopt;
    auto id = db::read_text(*statement, 0);
    auto tokens_used = db::read_int64(*statement, 1);
    auto created_at = db::read_int64(*statement, 2);
    auto rollout_path = db::read_optional_text(*statement, 3);
    if (!id || !tokens_used || !created_at || !rollout_path) return std::nullopt;
    row = {std::move(*id), *tokens_used, *created_at, std::move(*rollout_path)};
  }

  std::optional<codex_cli::RolloutInfo> rollout;
  // The database may name a rollout file that is no longer there; the total from the thread row is
  // used then, and also when parsing gives nothing.
  if (row.rollout_path && path_exists(*row.rollout_path)) rollout = codex_cli::parse_rollout_tokens(*row.rollout_path);

  LiveAgentCost cost;
  cost.agent_type = std::string(codex_cli::kAgentType);
  cost.session_file = row.rollout_path;
  if (rollout) {
    cost.total_input_tokens = rollout->input_tokens;
    cost.total_output_tokens = rollout->output_tokens;
    cost.total_cache_read_tokens = rollout->cached_input_tokens;
    cost.model_name = rollout->model;
    cost.context_tokens = rollout->context_tokens;
    cost.context_window = rollout->context_window;
    if (const auto& limits = rollout->rate_limits) {
      cost.rate_limit_used = limits->primary_used_percent;
      cost.rate_limit_resets_at = limits->primary_resets_at;
      cost.rate_limit_secondary_used = limits->secondary_used_percent;
      cost.rate_limit_secondary_resets_at = limits->secondary_resets_at;
    }
  } else {
    // tokens_used is the database's own total; a negative one reads as nothing spent.
    cost.total_input_tokens = static_cast<std::uint64_t>(std::max<std::int64_t>(0, row.tokens_used));
  }
  // Without a rollout the model name is empty and the whole total is priced as input: a
  // tokens_used of 12000 is passed on as 12000 input tokens.
  cost.estimated_cost_usd = estimate_cost(cost.model_name.value_or(""), cost.total_input_tokens,
                                          cost.total_output_tokens, cost.total_cache_read_tokens);
  // The thread row stores its creation time in seconds, while the live figures carry milliseconds.
  cost.started_at = seconds_to_ms(row.created_at);
  return cost;
}

}  // namespace

// Collects from the readers in table order, then sorts, then cuts. The sort has to come before the
// cut, or a late reader's newest sessions would be lost.
std::vector<AgentSessionInfo> scan_all_agents(std::optional<std::string_view> project_filter,
                                              std::optional<std::size_t> limit) {
  std::vector<AgentSessionInfo> sessions;
  for (const AgentReader& reader : agent_readers()) {
    const fs::path base = reader.base_path();
    if (!path_exists(base)) continue;
    auto found = reader.scan(base, project_filter, limit);
    if (!found) {
      // One reader's failure is logged and skipped, so the other agents' sessions still come back.
      spdlog::warn("{} scan error: {}", reader.display_name, found.error());
      continue;
    }
    // The first non-empty list is taken over whole, which saves moving its sessions one by one.
    if (sessions.empty()) {
      sessions = std::move(*found);
    } else {
      sessions.insert(sessions.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
  }
  sort_newest_first(sessions);
  // The cut is still needed after a limited scan: with a limit of 10, Claude Code may give 10
  // sessions and another reader 30, and the 40 are cut to the newest 10.
  if (limit && sessions.size() > *limit) sessions.resize(*limit);
  return sessions;
}

std::string utc_day(std::int64_t time_ms) {
  // Floor division, so times before 1970 fall on their own day.
  std::int64_t days = time_ms / kDayMs;
  // Division truncates toward zero, so -1 ms gives day 0 with remainder -1; the step down makes it
  // day -1, 1969-12-31.
  if (time_ms % kDayMs < 0) --days;
  const std::chrono::year_month_day day{std::chrono::sys_days{std::chrono::days{days}}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

AgentStats summarize_usage(const std::vector<AgentSessionInfo>& sessions, std::optional<std::int64_t> since_ms) {
  AgentStats stats;
  std::map<std::string, DailyActivity> days;
  // The keys are views into the model names of the sessions argument, which outlives this map.
  // Views into stats.model_usage could dangle when that vector grows.
  std::unordered_map<std::string_view, std::size_t> model_index;
  for (const AgentSessionInfo& session : sessions) {
    if (since_ms) {
      const auto time = session.activity_time();
      // With a start time given, a session without an activity time is left out, since it cannot
      // be placed in the range.
      if (!time || *time < *since_ms) continue;
    }
    stats.total_sessions = add_count(stats.total_sessions, 1);
    stats.total_messages = add_count(stats.total_messages, session.message_count);
    stats.total_input_tokens = add_tokens(stats.total_input_tokens, session.total_input_tokens);
    stats.total_output_tokens = add_tokens(stats.total_output_tokens, session.total_output_tokens);
    stats.total_cache_read_tokens = add_tokens(stats.total_cache_read_tokens, session.total_cache_read_tokens);
    stats.estimated_total_cost_usd += session.estimated_cost_usd;

    // Days go by start time while the filter above goes by activity time, so a long session may be
    // counted on a day before since_ms. A session without a start time counts in the totals but on
    // no day.
    if (session.started_at) {
      std::string date = utc_day(*session.started_at);
      DailyActivity& day = days[date];
      // An empty date marks an entry the map has just made. The map copied the key, so the local
      // string can be moved.
      if (day.date.empty()) day.date = std::move(date);
      day.message_count = add_count(day.message_count, session.message_count);
      day.session_count = add_count(day.session_count, 1);
      // A day's tokens leave out cache reads, unlike the model total below: 100 input, 50 output
      // and 1000 cache read tokens add 150 to the day and 1150 to the model.
      day.tokens = add_tokens(day.tokens, add_tokens(session.total_input_tokens, session.total_output_tokens));
    }
    if (session.model_name) {
      // The stored value is the position the new entry is about to take. A position stays valid
      // when push_back reallocates the vector, where a pointer would not.
      auto [slot, inserted] = model_index.try_emplace(*session.model_name, stats.model_usage.size());
      if (inserted) stats.model_usage.push_back(ModelUsage{.model = *session.model_name});
      ModelUsage& model = stats.model_usage[slot->second];
      model.input_tokens = add_tokens(model.input_tokens, session.total_input_tokens);
      model.output_tokens = add_tokens(model.output_tokens, session.total_output_tokens);
      model.cache_read_tokens = add_tokens(model.cache_read_tokens, session.total_cache_read_tokens);
      model.total_tokens = add_tokens(model.total_tokens, add_tokens(session.total_input_tokens,
                                                                     add_tokens(session.total_output_tokens,
                                                                                session.total_cache_read_tokens)));
      model.estimated_cost_usd += session.estimated_cost_usd;
      model.session_count = add_count(model.session_count, 1);
    }
  }
  stats.daily_activity.reserve(days.size());
  // The map yields its keys in text order, which for four-digit years in this date form is also
  // date order, so no sort is needed.
  for (auto& [date, day] : days) stats.daily_activity.push_back(std::move(day));
  std::stable_sort(stats.model_usage.begin(), stats.model_usage.end(), [](const ModelUsage& a, const ModelUsage& b) {
    // Comparing keys rather than raw costs matters because NaN compares false with everything,
    // which would break the ordering the sort requires.
    return cost_key(a.estimated_cost_usd) > cost_key(b.estimated_cost_usd);
  });
  return stats;
}

AgentStats get_all_stats(std::optional<std::string_view> project_filter, std::optional<std::int64_t> since_ms) {
  // The scan runs without a limit, because a cut made there would drop sessions from the totals.
  return summarize_usage(scan_all_agents(project_filter, std::nullopt), since_ms);
}

std::vector<TrackedProject> get_all_projects() {
  std::vector<TrackedProject> merged;
  std::unordered_map<std::string, std::size_t> index;
  for (const AgentReader& reader : agent_readers()) {
    // This check must come before the call, as a reader without a project listing has a null
    // pointer here.
    if (reader.projects == nullptr) continue;
    const fs::path base = reader.base_path();
    if (!path_exists(base)) continue;
    auto projects = reader.projects(base);
    // A failing reader is skipped without a log line, unlike in scan_all_agents.
    if (!projects) continue;
    for (TrackedProject& project : *projects) {
      auto [slot, inserted] = index.try_emplace(project.path, merged.size());
      if (inserted) merged.push_back(TrackedProject{.path = project.path, .name = std::move(project.name)});
      // The reference is taken after the push_back, which may have moved the entries. Two readers
      // reporting 3 and 2 sessions for one path end up here as one entry with 5.
      TrackedProject& entry = merged[slot->second];
      entry.session_count = add_count(entry.session_count, project.session_count);
      if (project.last_activity && (!entry.last_activity || *project.last_activity > *entry.last_activity)) {
        entry.last_activity = project.last_activity;
      }
    }
  }
  std::stable_sort(merged.begin(), merged.end(), [](const TrackedProject& a, const TrackedProject& b) {
    if (a.last_activity && b.last_activity) return *a.last_activity > *b.last_activity;
    return a.last_activity.has_value() && !b.last_activity.has_value();
  });
  return merged;
}

// Agent ids are compared exactly, and session_file is used only for Claude Code. Any id other than
// these three, including the OpenCode and Gemini CLI ones, answers nothing rather than an error.
Result<std::optional<LiveAgentCost>> get_live_session_cost(std::string_view agent_type,
                                                           std::string_view working_directory,
                                                           std::optional<std::string_view> session_file) {
  if (agent_type == claude_code::kAgentType) return claude_code_live_cost(working_directory, session_file);
  if (agent_type == codex_cli::kAgentType) return codex_cli_live_cost(working_directory);
  if (agent_type == copilot_cli::kAgentType) {
    const fs::path base = copilot_cli::default_base_path();
    if (!path_exists(base)) return std::nullopt;
    return copilot_cli::get_live_cost_for_cwd(base, working_directory);
  }
  return std::nullopt;
}

}  // namespace tessary::agent_tracker
