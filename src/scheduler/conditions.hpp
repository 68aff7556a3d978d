// Condition commands: a shell command run before a schedule's own command that decides whether
// the run takes place, and the "skipped" execution written when it does not. What a caller does
// with the outcome (logging, next-run bookkeeping, followers) is the caller's.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "scheduler/schedule_record.hpp"

namespace tessary::scheduler {

struct ConditionOutcome {
  bool passed = false;  // exited normally with code 0
  std::string output;   // stdout then stderr, each decoded as UTF-8, cut at 65536 bytes
};

// Runs `condition_command` like a run (login shell, working directory, environment) in a process
// group of its own, registered so that cancelling the schedule kills it. Blocks the caller.
// Errors: "Failed to spawn condition: <system text>", "Condition command timed out" (the group is
// killed after `condition_timeout_seconds`; a negative value means the default 30 s) and
// "Condition command cancelled".
Result<ConditionOutcome> execute_condition(const ScheduledCommand& schedule);

// Writes one "skipped" execution (attempt 1, trigger "scheduled", duration 0) with `output` as
// its condition output. A failed insert is logged and otherwise ignored.
void record_skipped_execution(const ScheduledCommand& schedule, std::string_view output);

}  // namespace tessary::scheduler
