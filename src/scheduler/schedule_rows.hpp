// The one mapping from whole `scheduled_commands` rows to ScheduledCommand: a fixed list of 33
// columns read by position, with the defaults for NULL in optional columns. Statements that read
// whole schedule rows select kScheduleColumns and hand each row to row_to_schedule.
#pragma once

#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "scheduler/schedule_record.hpp"

namespace tessary::scheduler {

inline constexpr std::string_view kScheduleColumns =
    "id, name, command, snippet_id, working_directory, cron_expression, is_enabled, timeout_seconds, "
    "require_confirm, env_vars, retry_count, retry_interval_seconds, notify_on_success, notify_on_failure, "
    "owner_id, created_at, updated_at, last_run_at, next_run_at, last_status, timezone, on_success_schedule_id, "
    "on_failure_schedule_id, condition_command, condition_timeout_seconds, flow_group_id, flow_x, flow_y, "
    "failure_pattern, failure_pattern_is_regex, timeout_mode, idle_timeout_seconds, long_run_multiplier";

// Reads the current row of a statement that selected kScheduleColumns. The error names the first
// column that cannot be read, e.g. "Invalid column type Null at index: 5, name: cron_expression".
Result<ScheduledCommand> row_to_schedule(const sqlite::Statement& row);

// The schedule with this id, whoever owns it and whether or not it is enabled; none when there is
// no such row, it cannot be read or the database fails. Takes the database lock itself.
std::optional<ScheduledCommand> load_schedule_by_id(std::string_view schedule_id);

}  // namespace tessary::scheduler
