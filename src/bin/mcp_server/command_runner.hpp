// The two tools that deal with processes. run_now runs one schedule's command once inside the
// server (sh -c, its own process group, stdin /dev/null, bounded capture) under the schedule's
// time-out mode and records one execution with the trigger "mcp". cancel_execution stops a run
// that the desktop application registered in running_schedule_pids, after checking that the
// registered process group is still that run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "bin/mcp_server/schedule_tools.hpp"

namespace tessary::mcp {

// Set by the protocol reader when the client cancels the request that is running.
struct CancelSignal {
  std::atomic<bool> requested{false};
};

// SIGKILL two seconds after a cancel's SIGTERM. The destructor waits for the pending kills, so a
// server whose input ends right after a cancel still finishes the job.
class DelayedKills {
 public:
  DelayedKills() = default;
  ~DelayedKills();
  DelayedKills(const DelayedKills&) = delete;
  DelayedKills& operator=(const DelayedKills&) = delete;

  void schedule(pid_t process_group, std::uint64_t leader_start_ticks);

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

inline constexpr std::int64_t kNoneModeLimitSeconds = 86400;

// SIGTERM, SIGINT and SIGHUP end the server as they would by default, but first kill the process
// group of a run in progress: an agent that stops its server must not leave the command running.
void install_termination_handlers();

// run_now. When `cancel` is raised during the run, the group is killed, the run is recorded as
// "cancelled" and the result is still returned (the caller decides not to answer).
Result<Json> run_now(ToolContext context, const ToolArguments& arguments, const CancelSignal& cancel);

Result<Json> cancel_execution(ToolContext context, const ToolArguments& arguments, DelayedKills& kills);

}  // namespace tessary::mcp
