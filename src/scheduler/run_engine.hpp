// The run engine: one attempt of one schedule, from start to recorded execution. It starts the
// command in the user's login shell as the leader of a new process group, registers the run,
// streams its output lines as "schedule-output" events (see OutputEvents), waits under the schedule's time-out
// mode, decides the status, writes the `schedule_executions` row and announces the result.
//
// A run blocks its calling thread until it is recorded (callers put it on a blocking pool). It
// never touches `scheduled_commands`; the callers book last run, status and next run from the
// returned record. Retries, confirmations, conditions and chains are the callers' business.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "scheduler/schedule_record.hpp"

namespace tessary::scheduler {

struct StartSeat;

// Delivers an application event ("schedule-started", "schedule-output", "schedule-executed",
// "schedule-long-running") to every window. Called on the run's thread; must not throw.
using EventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// A run's "schedule-started" and "schedule-executed", as every start and result sends them. A
// listener that fails is logged, never passed on.
void announce_start(const EventSink& emit, std::string_view schedule_id, std::int64_t started_at,
                    std::string_view name, std::string_view command);
void announce_result(const EventSink& emit, const ScheduleExecution& execution);

// execute_schedule_inner with no parent execution and chain depth 0.
Result<ScheduleExecution> execute_schedule(const ScheduledCommand& schedule, const EventSink& emit,
                                           std::string_view trigger, std::int32_t attempt,
                                           StartSeat* seat = nullptr);

// Runs one attempt. The only error is a failed start, "Failed to spawn: <system text>"; then
// nothing was registered, written or emitted, unless the start was held with its burst and its
// program failed once released (its start was then announced, its row written and removed). The
// run's `running_schedule_pids` row is committed before "schedule-started" is sent. With a seat,
// the process starts with the others of its burst, which also announces it (see StartTogether).
//
// Output: each stream is read in chunks of at most 4096 bytes and split into lines (a line
// without a line feed is cut at 64 KiB); the stored text keeps the first 65536 bytes and ends in
// "... (truncated)" when longer. After the shell exits its pipes are read for at most 2 s more.
// On a time-out the group is killed, the output read so far is kept and the time-out text is
// appended to stderr. A run cancelled while its shell was running ends "cancelled".
Result<ScheduleExecution> execute_schedule_inner(const ScheduledCommand& schedule, const EventSink& emit,
                                                 std::string_view trigger, std::int32_t attempt,
                                                 const std::optional<std::string>& parent_execution_id,
                                                 std::int32_t chain_depth, StartSeat* seat = nullptr);

// Whether a run's output (stdout, a line feed, stderr) matches the schedule's failure pattern: an
// RE2 search when `is_regex` (a pattern that does not compile never matches), else a substring
// test after Unicode lower-casing of both.
bool output_matches_failure_pattern(std::string_view text, std::string_view pattern, bool is_regex);

}  // namespace tessary::scheduler
