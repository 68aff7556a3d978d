// The scheduler's records: a schedule as its row holds it, one finished (or skipped) execution,
// and the time-out mode. Their JSON form for the command interface is left to the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::scheduler {

enum class TimeoutMode { total, idle, none };

// "idle" and "none" name their modes; any other text (the empty text too) is the total mode.
TimeoutMode timeout_mode_from_db_str(std::string_view text);
std::string_view timeout_mode_to_db_str(TimeoutMode mode);

struct ScheduledCommand {
  std::string id;
  std::string name;
  std::string command;
  std::optional<std::string> snippet_id;
  std::string working_directory = "~";
  std::string cron_expression;
  bool is_enabled = true;
  std::int64_t timeout_seconds = 300;
  bool require_confirm = false;
  std::optional<std::string> env_vars;  // JSON object of texts
  std::int32_t retry_count = 0;
  std::int64_t retry_interval_seconds = 60;
  bool notify_on_success = false;
  bool notify_on_failure = true;
  std::string owner_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_run_at;
  std::optional<std::int64_t> next_run_at;
  std::optional<std::string> last_status;
  std::optional<std::string> timezone;
  std::optional<std::string> on_success_schedule_id;
  std::optional<std::string> on_failure_schedule_id;
  std::optional<std::string> condition_command;
  std::int64_t condition_timeout_seconds = 30;
  std::optional<std::string> flow_group_id;
  double flow_x = 0.0;
  double flow_y = 0.0;
  std::optional<std::string> failure_pattern;
  bool failure_pattern_is_regex = false;
  TimeoutMode timeout_mode = TimeoutMode::total;
  std::int64_t idle_timeout_seconds = 180;
  double long_run_multiplier = 2.0;
};

struct ScheduleExecution {
  std::string id;  // "exec-" + UUID v4
  std::string schedule_id;
  std::int64_t started_at = 0;
  std::int64_t finished_at = 0;
  std::int64_t duration_ms = 0;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> stdout_text;
  std::optional<std::string> stderr_text;
  std::string status;  // "success", "failed", "timeout", "cancelled", "skipped"
  std::int32_t attempt = 1;
  std::string trigger_source;  // "scheduled", "manual", "chain", "mcp"
  std::optional<std::string> parent_execution_id;
  std::optional<std::int32_t> chain_depth;
  std::optional<std::string> condition_output;
};

}  // namespace tessary::scheduler
