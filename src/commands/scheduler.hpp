// The scheduler's commands: the current owner's schedules (list, create, update, enable or
// disable, delete), the editor's helpers (next run times of an expression, the host's zone, the
// coding agent a command starts), execution history, runs in progress, confirmations,
// cancellation, manual runs, flow groups and the long-running ids of the menu-bar icon.
//
// Create and update check their input before anything is written; read-modify-write commands run
// in one BEGIN IMMEDIATE transaction, so that tessary-mcp writing the same file cannot interleave.
// Every change that can alter what the loop should run wakes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "db/models/schedule.hpp"

namespace tessary::app {
class Router;
}

namespace tessary::commands {

inline constexpr std::uint64_t kMaxCronPreviewCount = 1000;
inline constexpr std::int64_t kDefaultExecutionPage = 50;
inline constexpr std::int64_t kMaxExecutionPage = 500;

struct RunningSnapshot {
  std::string schedule_id;
  std::int64_t started_at = 0;
  std::optional<std::string> name;
  std::optional<std::string> command;
  bool operator==(const RunningSnapshot&) const = default;
};

Result<std::vector<models::ScheduledCommand>> get_schedules();
Result<models::ScheduledCommand> create_schedule(const models::CreateScheduleInput& input);
Result<models::ScheduledCommand> update_schedule(const std::string& id, const models::UpdateScheduleInput& input);
Result<models::ScheduledCommand> toggle_schedule(const std::string& id);
// Also clears the chain links of other schedules that name the deleted one.
Status delete_schedule(const std::string& id);
Result<std::vector<std::int64_t>> compute_next_cron_runs(const std::string& cron_expression,
                                                         const std::optional<std::string>& timezone,
                                                         std::optional<std::uint64_t> count);
std::string get_system_timezone();
std::optional<std::string> detect_agent_from_command(std::string_view command);

// Whether following the links (success and failure) from `target` leads back to `source`.
bool has_circular_chain(sqlite::Database& db, std::string_view source, std::string_view target);

Result<std::vector<models::ScheduleExecution>> get_schedule_executions(const std::string& schedule_id,
                                                                       std::optional<std::int64_t> limit,
                                                                       std::optional<std::int64_t> offset);
Status clear_schedule_executions(const std::string& schedule_id);
Result<std::vector<std::string>> get_running_schedule_ids();
Result<std::vector<RunningSnapshot>> get_running_schedule_snapshots();
void confirm_schedule_execution(const std::string& schedule_id, bool approved);
bool cancel_schedule_execution(const std::string& schedule_id);
// Blocks until the run and its chain have ended.
Result<models::ScheduleExecution> run_schedule_now(const std::string& id);

Result<std::vector<models::FlowGroup>> get_flow_groups();
Result<models::FlowGroup> create_flow_group(const std::string& name);
Status rename_flow_group(const std::string& id, const std::string& name);
Status delete_flow_group(const std::string& id);

std::vector<std::string> get_long_running_schedule_ids();

void bind_scheduler_commands(app::Router& router);

}  // namespace tessary::commands

namespace tessary::models {
template <>
struct RecordTraits<commands::RunningSnapshot> {
  using R = commands::RunningSnapshot;
  static constexpr std::string_view name = "RunningSnapshot";
  static constexpr auto fields() {
    return std::make_tuple(field("scheduleId", &R::schedule_id), field("startedAt", &R::started_at),
                           field("name", &R::name), field("command", &R::command));
  }
};
}  // namespace tessary::models
