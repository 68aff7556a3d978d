// The runs in progress in this process, each under a token of its own (runs of one schedule may
// overlap), with the cancel mark of each run. Cancellation, the delayed kill and the
// `running_schedule_pids` row that tessary-mcp reads all work from here.
//
// A registered group's leader is not reaped until the run unregisters, so a signal sent through
// the registry always reaches the run's own group, never a reused process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/group_commit.hpp"

namespace tessary::scheduler {

using RunToken = std::uint64_t;

enum class RunKind { command, condition };

// How long after a cancel's SIGTERM the group gets SIGKILL.
inline constexpr std::chrono::milliseconds kCancelKillDelay{2000};

// What a run's `running_schedule_pids` row tells a later start or tessary-mcp about it.
struct RunStart {
  std::string schedule_id;
  std::string execution_id;  // the id of the execution row the run will be recorded as
  std::string trigger;       // its trigger word ("scheduled", "manual", "chain")
  pid_t process_group = 0;   // the group's leader, not reaped before the run unregisters
  std::int64_t started_at = 0;
};

// Adds a run: from now on it can be cancelled. A command run's `running_schedule_pids` row (one
// per run) is written by publish_running_row, which waits for the disk.
RunToken register_run(RunStart run, RunKind kind);

// Writes the run's `running_schedule_pids` row and returns once it is committed. Rows of runs
// registered at about the same time share one commit. Nothing is written for a run that is no
// longer registered when the commit comes.
void publish_running_row(RunToken token);
// The same for several runs in one commit.
void publish_running_rows(const std::vector<RunToken>& tokens);

// Removes the run, its cancel mark and its pid row. `with` (the run's own record) is written in the
// same transaction as the row's removal, so no crash can leave both the pid row and the record.
void unregister_run(RunToken token, const db::WriteJob& with = {});

// Whether the run was cancelled (it stays marked until it unregisters).
bool is_run_cancelled(RunToken token);

// Cancels every run in progress of the schedule (its command and a running condition): marks
// it, sends SIGTERM to its group and SIGKILL 2 s later if it is still registered then. False when
// none was in progress. Never blocks for long.
bool cancel_running_schedule(std::string_view schedule_id);

// Schedule ids with a command run in progress (each once).
std::vector<std::string> running_schedule_ids();

// The process group of the newest command run of the schedule.
std::optional<pid_t> running_process_group(std::string_view schedule_id);

}  // namespace tessary::scheduler
