// What /proc says about a process, so that a signal only reaches the process group that a row of
// running_schedule_pids describes and never a stranger that reused its number.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace tessary::process {

struct ProcessIdentity {
  pid_t pid = 0;
  pid_t process_group = 0;
  std::uint64_t start_ticks = 0;   // clock ticks after boot, as /proc reports them
  std::int64_t started_at_ms = 0;  // the same instant in epoch milliseconds (to about a second)
};

// None when the process does not exist (or /proc cannot be read).
std::optional<ProcessIdentity> read_process_identity(pid_t pid);

// Only the start of the process in clock ticks after boot (one read of /proc/<pid>/stat).
std::optional<std::uint64_t> read_start_ticks(pid_t pid);

// The leader of a run's process group as a `running_schedule_pids` row names it (its pid, the
// run's started_at in epoch milliseconds and, when the row has it, the leader's start in clock
// ticks): only while that process exists, leads its own group and started with the run (at
// exactly those ticks when given); anything else (0, 1, a reused number) is none.
std::optional<ProcessIdentity> verified_run_group(std::int64_t pid, std::int64_t started_at,
                                                  std::optional<std::uint64_t> start_ticks = std::nullopt);

}  // namespace tessary::process
