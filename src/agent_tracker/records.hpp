// The records every agent reader produces and every session command answers, with their JSON
// form. Field order in JSON is declaration order; an absent optional value is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/models/record_json.hpp"

namespace tessary::agent_tracker {

using Json = nlohmann::ordered_json;

// Holds the plain data passed from the agent readers to the code that answers with JSON. A session
// summary is the core record: the detail records wrap it and add messages, and the enriched one
// also adds subagents, tool counts, impact and a timeline. The other records carry projects,
// statistics and live costs. They own their strings and lists, so a copy does not depend on its
// source. Counters start at zero and optional fields start absent, so a reader can leave unset
// what its log lacks. Each record has a to_json overload, and the session summary has a second
// description at the end for direct writing.
struct AgentSessionInfo {
  std::string id;
  std::string agent_type;
  std::optional<std::string> project_path;
  std::optional<std::string> project_name;
  std::string session_file;
  std::optional<std::string> model_name;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_cache_read_tokens = 0;
  // One figure for all cache writes; the split by lifetime that CacheWrites carries is not kept in
  // this record.
  std::uint64_t total_cache_creation_tokens = 0;
  // Must be worked out while the split of the cache writes is still at hand, as it cannot be
  // rebuilt from the totals above: at the sonnet price, a million cache writes cost 3.75 dollars
  // when kept five minutes and 6.00 when kept an hour. Being no optional, it reads 0.0 until it is
  // set.
  double estimated_cost_usd = 0.0;
  std::uint32_t message_count = 0;
  // Both times may be absent, and then activity_time is absent too, so code that sorts or filters
  // by it has to handle a session without a time.
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> ended_at;
  std::optional<std::string> version;
  std::optional<std::string> git_branch;
  std::optional<std::string> summary;
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_prompt;
  bool is_sidechain = false;

  // endedAt when present, else startedAt: the time every ordering and time filter uses.
  std::optional<std::int64_t> activity_time() const { return ended_at ? ended_at : started_at; }
};

// Token counts are plain numbers, so a message whose log gives no usage looks the same as one that
// used zero tokens. Role is the only text field that cannot be absent; model, content and time
// can.
struct AgentMessageInfo {
  std::string role;
  std::optional<std::string> model;
  std::optional<std::string> content;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::optional<std::int64_t> timestamp;
};

struct AgentSessionDetail {
  AgentSessionInfo info;
  std::vector<AgentMessageInfo> messages;
};

// A shorter summary than the session's: it has no cache counts, so its cost may cover tokens that
// its two totals do not show.
struct SubagentInfo {
  std::string id;
  std::string agent_type;
  std::optional<std::string> description;
  std::optional<std::string> model_name;
  std::uint32_t message_count = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  double estimated_cost_usd = 0.0;
};

struct ToolUsageBreakdown {
  std::string tool_name;
  std::uint32_t count = 0;
};

// The count and the list are separate fields that nothing here ties together; code that adds to
// the list must raise the count itself.
struct SessionImpact {
  std::uint32_t files_changed = 0;
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;
  std::vector<std::string> files_list;
};

struct SessionTimelineEvent {
  std::optional<std::int64_t> timestamp;
  std::string event_type;
  std::string description;
  std::optional<std::string> tool_name;
};

// Repeats the two fields of AgentSessionDetail instead of containing one, which keeps info and
// messages at the top level of the JSON object.
struct EnrichedSessionDetail {
  AgentSessionInfo info;
  std::vector<AgentMessageInfo> messages;
  std::vector<SubagentInfo> subagents;
  std::vector<ToolUsageBreakdown> tool_usage;
  SessionImpact impact;
  std::vector<SessionTimelineEvent> timeline;
};

struct AgentToolEvent {
  std::optional<std::int64_t> timestamp;
  std::string tool_name;
  std::string tool_input_summary;
  std::uint32_t turn_index = 0;
};

struct LiveSessionFile {
  std::string session_file;
  std::string project_path;
};

struct TrackedProject {
  std::string path;
  std::string name;
  std::uint32_t session_count = 0;
  // Absent when no time is known, which is different from a time of zero.
  std::optional<std::int64_t> last_activity;
};

struct DailyActivity {
  std::string date;
  std::uint32_t message_count = 0;
  std::uint32_t session_count = 0;
  std::uint64_t tokens = 0;
};

struct ModelUsage {
  std::string model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  // A stored figure, not a computed one: changing one of the counts above does not update it.
  std::uint64_t total_tokens = 0;
  double estimated_cost_usd = 0.0;
  std::uint32_t session_count = 0;
};

struct AgentStats {
  std::uint32_t total_sessions = 0;
  std::uint32_t total_messages = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_cache_read_tokens = 0;
  double estimated_total_cost_usd = 0.0;
  std::vector<DailyActivity> daily_activity;
  std::vector<ModelUsage> model_usage;
};

// Cache reads are counted here but cache writes have no field, so the cost cannot be checked
// against the three totals alone.
struct LiveAgentCost {
  std::string agent_type;
  std::optional<std::string> session_file;
  std::optional<std::string> model_name;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_cache_read_tokens = 0;
  double estimated_cost_usd = 0.0;
  std::uint32_t message_count = 0;
  std::optional<std::int64_t> started_at;
  // Optional, unlike the totals above, so that an unknown context size is not shown as an empty
  // one. Code that divides by the window has to check both that it is present and that it is not
  // zero.
  std::optional<std::uint64_t> context_tokens;
  std::optional<std::uint64_t> context_window;
  std::optional<double> rate_limit_used;
  std::optional<std::int64_t> rate_limit_resets_at;
  std::optional<double> rate_limit_secondary_used;
  std::optional<std::int64_t> rate_limit_secondary_resets_at;
};

// A new record type needs its own overload here and a definition in the source file; lists of it
// then work through the template below, which finds the overload by the element's type.
Json to_json(const AgentSessionInfo& value);
Json to_json(const AgentMessageInfo& value);
Json to_json(const AgentSessionDetail& value);
Json to_json(const SubagentInfo& value);
Json to_json(const ToolUsageBreakdown& value);
Json to_json(const SessionImpact& value);
Json to_json(const SessionTimelineEvent& value);
Json to_json(const EnrichedSessionDetail& value);
Json to_json(const AgentToolEvent& value);
Json to_json(const LiveSessionFile& value);
Json to_json(const TrackedProject& value);
Json to_json(const DailyActivity& value);
Json to_json(const ModelUsage& value);
Json to_json(const AgentStats& value);
Json to_json(const LiveAgentCost& value);

// A JSON array of the records in order.
template <typename T>
Json to_json(const std::vector<T>& values) {
  // Created as an array at once, because a default value is null and would stay null for an empty
  // vector.
  Json out = Json::array();
  for (const auto& value : values) out.push_back(to_json(value));
  return out;
}

}  // namespace tessary::agent_tracker

namespace tessary::models {

// The session summary as a record of the command interface, so that a list of thousands of them
// is written as reply text in one pass instead of through a JSON value of every field (the same
// form as to_json above).
template <>
struct RecordTraits<agent_tracker::AgentSessionInfo> {
  using E = agent_tracker::AgentSessionInfo;
  static constexpr std::string_view name = "AgentSessionInfo";
  // Pairs each JSON key with a pointer to its member, known at compile time. The order is that of
  // the struct and of to_json. The compiler does not notice a struct field left out of this list;
  // it would be missing from the output without an error. The activity time is a method, not a
  // member, so it is not written.
  static constexpr auto fields() {
    return std::make_tuple(
        field("id", &E::id), field("agentType", &E::agent_type), field("projectPath", &E::project_path),
        field("projectName", &E::project_name), field("sessionFile", &E::session_file),
        field("modelName", &E::model_name), field("totalInputTokens", &E::total_input_tokens),
        field("totalOutputTokens", &E::total_output_tokens), field("totalCacheReadTokens", &E::total_cache_read_tokens),
        field("totalCacheCreationTokens", &E::total_cache_creation_tokens),
        field("estimatedCostUsd", &E::estimated_cost_usd), field("messageCount", &E::message_count),
        field("startedAt", &E::started_at), field("endedAt", &E::ended_at), field("version", &E::version),
        field("gitBranch", &E::git_branch), field("summary", &E::summary), field("firstPrompt", &E::first_prompt),
        field("lastPrompt", &E::last_prompt), field("isSidechain", &E::is_sidechain));
  }
};

}  // namespace tessary::models
