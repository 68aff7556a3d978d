// What a due time of a schedule amounts to: nothing (a chain target inside a flow group), a run
// waiting for the user's confirmation, a run skipped by its condition, or attempts of the command
// with retries, followed by the notification, the bookkeeping of the schedule's row, its chain and
// the pruning of old executions. Also the chains themselves (at most ten links) and the
// confirmation registry that the interface answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "scheduler/run_engine.hpp"
#include "scheduler/schedule_record.hpp"

namespace tessary::scheduler {

inline constexpr std::int32_t kChainDepthLimit = 10;
inline constexpr std::int64_t kConfirmationWaitMs = 30'000;
inline constexpr int kKeptExecutionsPerSchedule = 200;

// Runs one due time of `schedule` to its end on the calling thread. `should_stop` ends retry
// pauses and confirmation waits early (the application is quitting); it may be empty. With a
// seat, a first attempt that starts at once starts with its burst; any other way gives the seat
// up before it waits for anything.
void handle_due_schedule(ScheduledCommand schedule, const EventSink& emit,
                         const std::function<bool()>& should_stop = {}, StartSeat* seat = nullptr);

// Hands the user's answer to the due run of the schedule that waits for it; nothing happens when
// none waits (or its wait has ended).
void handle_confirmation(std::string_view schedule_id, bool approved);

// Lets confirmation waits and retry pauses look at their stop condition again.
void wake_waiting_due_runs();

// Whether a due run of the schedule waits for an answer.
bool is_waiting_for_confirmation(std::string_view schedule_id);

// After a due run: last_run_at = now, last_status = `status`, and next_run_at from the schedule's
// current row (NULL when it is disabled or gone meanwhile).
void update_next_run(std::string_view schedule_id, std::string_view status);
// Only next_run_at, by the same rule.
void update_next_run_only(std::string_view schedule_id);

// Keeps the newest 200 executions of the schedule.
void prune_executions(std::string_view schedule_id);

// Writes the "failed" execution of a run that could not be started ("Failed to spawn: <cause>"
// in stderr) and returns it.
ScheduleExecution record_spawn_failure(const ScheduledCommand& schedule, std::string_view error,
                                       std::string_view trigger, std::int32_t attempt,
                                       const std::optional<std::string>& parent_execution_id,
                                       std::int32_t chain_depth);

// Starts the follower that matches the execution's status and continues from it, until a link is
// missing, a condition stops it or the depth limit is reached. Blocks until the chain has ended.
void trigger_chain(const ScheduledCommand& schedule, const ScheduleExecution& execution, const EventSink& emit,
                   std::int32_t depth);

// Whether another schedule of the schedule's flow group names it as a follower.
bool is_chain_target_in_flow(const ScheduledCommand& schedule);

}  // namespace tessary::scheduler
