// The JSON form in which tessary-mcp hands schedules and executions to agents, read strictly from
// their rows: a column that does not hold the expected type fails the whole row.
#pragma once

#include <string>
#include <string_view>

#include "bin/mcp_server/json_output.hpp"
#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace tessary::mcp {

// The 31 columns of scheduled_commands that every whole-schedule read selects, in this order.
inline constexpr std::string_view kScheduleColumns =
    "id, name, command, snippet_id, working_directory, cron_expression, is_enabled, timeout_seconds, "
    "require_confirm, env_vars, retry_count, retry_interval_seconds, notify_on_success, notify_on_failure, "
    "owner_id, created_at, updated_at, last_run_at, next_run_at, last_status, timezone, on_success_schedule_id, "
    "on_failure_schedule_id, condition_command, condition_timeout_seconds, flow_group_id, flow_x, flow_y, "
    "timeout_mode, idle_timeout_seconds, long_run_multiplier";

// The 14 execution columns, with a missing trigger read as "scheduled" and a missing depth as 0.
inline constexpr std::string_view kExecutionColumns =
    "e.id, e.schedule_id, e.started_at, e.finished_at, e.duration_ms, e.exit_code, e.stdout, e.stderr, e.status, "
    "e.attempt, COALESCE(e.trigger_source, 'scheduled'), e.parent_execution_id, COALESCE(e.chain_depth, 0), "
    "e.condition_output";

// One row of kScheduleColumns as the 31-member schedule object.
Result<Json> schedule_from_row(const sqlite::Statement& row);

// Appends the schedule object of one row as it stands in the pretty form of a list (one level
// deep), escaped as the content of a JSON string (the form it takes in a tool result), straight
// from the row: a list of a thousand schedules is written without building it first and without a
// second pass. Nothing is appended when the row cannot be read.
Status append_listed_schedule(std::string& out, const sqlite::Statement& row);

// One row of kExecutionColumns as the 14-member execution object.
Result<Json> execution_from_row(const sqlite::Statement& row);

}  // namespace tessary::mcp
