// JSON form of the agent session records: camelCase keys in declaration order, null for absent
// optional values and for non-finite dollar amounts.
#include "agent_tracker/records.hpp"

#include <cmath>

namespace tessary::agent_tracker {
namespace {

// Builds JSON objects from the records by plain copying: no total is computed or checked here, so
// the figures are whatever the record holds. Small helpers decide between a value and null, and
// records that contain other records call the overloads for their parts, with lists going through
// the vector template of the header. The JSON type keeps keys in the order they are first
// assigned, so moving an assignment changes the output. An optional that holds zero or empty text
// is written as that value, not as null.
template <typename T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// JSON has no form for NaN or infinity, so the value becomes null here, before any writer meets
// it.
Json usd(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Null has two causes here, an absent value and a non-finite one; optional_value would catch only
// the first, so optional doubles belong here.
Json optional_usd(const std::optional<double>& value) { return value ? usd(*value) : Json(nullptr); }

// Needed beside the header's vector template because that one calls to_json on each element, and
// no overload takes a string.
Json text_list(const std::vector<std::string>& values) {
  // Starting from an explicit array makes an empty list come out as []; a default-constructed
  // value would stay null.
  Json out = Json::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

}  // namespace

// The same record is also described field by field in RecordTraits in the header. A key added,
// renamed or moved here must change there too, or the two written forms drift apart.
Json to_json(const AgentSessionInfo& v) {
  Json out = Json::object();
  out["id"] = v.id;
  out["agentType"] = v.agent_type;
  out["projectPath"] = optional_value(v.project_path);
  out["projectName"] = optional_value(v.project_name);
  out["sessionFile"] = v.session_file;
  out["modelName"] = optional_value(v.model_name);
  out["totalInputTokens"] = v.total_input_tokens;
  out["totalOutputTokens"] = v.total_output_tokens;
  out["totalCacheReadTokens"] = v.total_cache_read_tokens;
  out["totalCacheCreationTokens"] = v.total_cache_creation_tokens;
  // The only key here that can be null without its field being optional.
  out["estimatedCostUsd"] = usd(v.estimated_cost_usd);
  out["messageCount"] = v.message_count;
  out["startedAt"] = optional_value(v.started_at);
  out["endedAt"] = optional_value(v.ended_at);
  out["version"] = optional_value(v.version);
  out["gitBranch"] = optional_value(v.git_branch);
  out["summary"] = optional_value(v.summary);
  out["firstPrompt"] = optional_value(v.first_prompt);
  out["lastPrompt"] = optional_value(v.last_prompt);
  out["isSidechain"] = v.is_sidechain;
  return out;
}

Json to_json(const AgentMessageInfo& v) {
  Json out = Json::object();
  out["role"] = v.role;
  out["model"] = optional_value(v.model);
  out["content"] = optional_value(v.content);
  out["inputTokens"] = v.input_tokens;
  out["outputTokens"] = v.output_tokens;
  out["cacheReadTokens"] = v.cache_read_tokens;
  out["cacheCreationTokens"] = v.cache_creation_tokens;
  out["timestamp"] = optional_value(v.timestamp);
  return out;
}

Json to_json(const AgentSessionDetail& v) {
  Json out = Json::object();
  out["info"] = to_json(v.info);
  // A session without messages gives an empty array, so the key is present with a list in every
  // case.
  out["messages"] = to_json(v.messages);
  return out;
}

Json to_json(const SubagentInfo& v) {
  Json out = Json::object();
  out["id"] = v.id;
  out["agentType"] = v.agent_type;
  out["description"] = optional_value(v.description);
  out["modelName"] = optional_value(v.model_name);
  out["messageCount"] = v.message_count;
  out["totalInputTokens"] = v.total_input_tokens;
  out["totalOutputTokens"] = v.total_output_tokens;
  out["estimatedCostUsd"] = usd(v.estimated_cost_usd);
  return out;
}

Json to_json(const ToolUsageBreakdown& v) {
  Json out = Json::object();
  out["toolName"] = v.tool_name;
  out["count"] = v.count;
  return out;
}

Json to_json(const SessionImpact& v) {
  Json out = Json::object();
  // Written from its own counter, not from the length of the list below, so whoever fills the
  // record has to keep the two in step.
  out["filesChanged"] = v.files_changed;
  out["linesAdded"] = v.lines_added;
  out["linesRemoved"] = v.lines_removed;
  out["filesList"] = text_list(v.files_list);
  return out;
}

Json to_json(const SessionTimelineEvent& v) {
  Json out = Json::object();
  out["timestamp"] = optional_value(v.timestamp);
  out["eventType"] = v.event_type;
  out["description"] = v.description;
  out["toolName"] = optional_value(v.tool_name);
  return out;
}

// The first two keys are the same as those of AgentSessionDetail, built by the same overloads, so
// code that reads the plain form can read these two here as well. The other four are added after
// them.
Json to_json(const EnrichedSessionDetail& v) {
  Json out = Json::object();
  out["info"] = to_json(v.info);
  out["messages"] = to_json(v.messages);
  out["subagents"] = to_json(v.subagents);
  out["toolUsage"] = to_json(v.tool_usage);
  out["impact"] = to_json(v.impact);
  out["timeline"] = to_json(v.timeline);
  return out;
}

Json to_json(const AgentToolEvent& v) {
  Json out = Json::object();
  out["timestamp"] = optional_value(v.timestamp);
  out["toolName"] = v.tool_name;
  out["toolInputSummary"] = v.tool_input_summary;
  out["turnIndex"] = v.turn_index;
  return out;
}

Json to_json(const LiveSessionFile& v) {
  Json out = Json::object();
  out["sessionFile"] = v.session_file;
  out["projectPath"] = v.project_path;
  return out;
}

Json to_json(const TrackedProject& v) {
  Json out = Json::object();
  out["path"] = v.path;
  out["name"] = v.name;
  out["sessionCount"] = v.session_count;
  out["lastActivity"] = optional_value(v.last_activity);
  return out;
}

Json to_json(const DailyActivity& v) {
  Json out = Json::object();
  out["date"] = v.date;
  out["messageCount"] = v.message_count;
  out["sessionCount"] = v.session_count;
  out["tokens"] = v.tokens;
  return out;
}

Json to_json(const ModelUsage& v) {
  Json out = Json::object();
  out["model"] = v.model;
  out["inputTokens"] = v.input_tokens;
  out["outputTokens"] = v.output_tokens;
  out["cacheReadTokens"] = v.cache_read_tokens;
  // Copied from the record, not added up from the three counts above.
  out["totalTokens"] = v.total_tokens;
  out["estimatedCostUsd"] = usd(v.estimated_cost_usd);
  out["sessionCount"] = v.session_count;
  return out;
}

Json to_json(const AgentStats& v) {
  Json out = Json::object();
  out["totalSessions"] = v.total_sessions;
  out["totalMessages"] = v.total_messages;
  out["totalInputTokens"] = v.total_input_tokens;
  out["totalOutputTokens"] = v.total_output_tokens;
  out["totalCacheReadTokens"] = v.total_cache_read_tokens;
  // The key is not the estimatedCostUsd of the single records: the word Total sits inside it,
  // following the field's name.
  out["estimatedTotalCostUsd"] = usd(v.estimated_total_cost_usd);
  out["dailyActivity"] = to_json(v.daily_activity);
  out["modelUsage"] = to_json(v.model_usage);
  return out;
}

// The optional fields let a reader tell a figure that is not known from one that is zero: an
// absent context count is null, while a count of 0 is written as 0.
Json to_json(const LiveAgentCost& v) {
  Json out = Json::object();
  out["agentType"] = v.agent_type;
  out["sessionFile"] = optional_value(v.session_file);
  out["modelName"] = optional_value(v.model_name);
  out["totalInputTokens"] = v.total_input_tokens;
  out["totalOutputTokens"] = v.total_output_tokens;
  out["totalCacheReadTokens"] = v.total_cache_read_tokens;
  out["estimatedCostUsd"] = usd(v.estimated_cost_usd);
  out["messageCount"] = v.message_count;
  out["startedAt"] = optional_value(v.started_at);
  out["contextTokens"] = optional_value(v.context_tokens);
  out["contextWindow"] = optional_value(v.context_window);
  // Passes through the dollar helper just for its null handling; the number itself is neither
  // scaled nor rounded. The secondary figure below is treated the same way.
  out["rateLimitUsed"] = optional_usd(v.rate_limit_used);
  out["rateLimitResetsAt"] = optional_value(v.rate_limit_resets_at);
  out["rateLimitSecondaryUsed"] = optional_usd(v.rate_limit_secondary_used);
  out["rateLimitSecondaryResetsAt"] = optional_value(v.rate_limit_secondary_resets_at);
  return out;
}

}  // namespace tessary::agent_tracker
