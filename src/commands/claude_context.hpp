// Claude Code's live context next to a terminal shell: the Claude Code process is looked for among
// the shell's children, then grandchildren, and its status snapshot (left by the status bridge
// script, at most five minutes old) gives context use, model, cost and rate limits.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::commands {

struct BridgeUsageWindow {
  double utilization = 0;
  std::string resets_at;

  bool operator==(const BridgeUsageWindow&) const = default;
};

struct BridgeRateLimits {
  std::optional<BridgeUsageWindow> five_hour;
  std::optional<BridgeUsageWindow> seven_day;

  bool operator==(const BridgeRateLimits&) const = default;
};

struct ClaudeContext {
  std::optional<double> context_pct;
  std::optional<std::string> model_name;
  std::optional<double> session_cost;
  std::optional<BridgeRateLimits> rate_limits;

  bool operator==(const ClaudeContext&) const = default;
};

// {contextPct, modelName, sessionCost, rateLimits: {fiveHour, sevenDay}} with windows
// {utilization, resetsAt}, in that order.
nlohmann::ordered_json to_json(const ClaudeContext& context);

// The fields of one snapshot; keys of the wrong type give nulls.
ClaudeContext parse_context(const nlohmann::json& snapshot);
// One rate-limit window: "used_percentage" (else "utilization") with "resets_at" (seconds since
// the epoch become an RFC 3339 time in UTC; a text is kept as it is); nothing without both.
std::optional<BridgeUsageWindow> parse_usage_window(const nlohmann::json& window);

// (pid, ppid) of every process, in table order; empty when the table cannot be read.
std::vector<std::pair<std::uint32_t, std::uint32_t>> fetch_process_table();
// The direct children of `pid`, from a table read at most once every 5 seconds.
std::vector<std::uint32_t> get_child_pids(std::uint32_t pid);
// Drops the cached table, so the next look reads the machine's table again.
void forget_process_table_for_tests();

// read_claude_context {shellPid} -> ClaudeContext or nothing
std::optional<ClaudeContext> read_claude_context(std::uint32_t shell_pid);

}  // namespace tessary::commands
