// The two tools that deal with processes. run_now runs one schedule's command once inside the
// server (sh -c, its own process group, stdin /dev/null, bounded capture) under the schedule's
// time-out mode and records one execution with the trigger "mcp". cancel_execution stops the runs
// of a schedule that the desktop application registered in running_schedule_pids (one row per
// run; one per schedule in databases it has not yet moved on), after checking that each
// registered process group is still that run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <deque>
#include <thread>

#include "bin/mcp_server/schedule_tools.hpp"

namespace tessary::mcp {

// Set by the protocol reader when the client cancels the request that is running.
struct CancelSignal {
  std::atomic<bool> requested{false};
};

// SIGKILL two seconds after a cancel's SIGTERM, delivered by one thread that lives as long as
// kills are pending, so nothing is kept per cancel. The destructor waits for the pending kills, so
// a server whose input ends right after a cancel still finishes the job.
class DelayedKills {
 public:
  DelayedKills() = default;
  ~DelayedKills();
  DelayedKills(const DelayedKills&) = delete;
  DelayedKills& operator=(const DelayedKills&) = delete;

  void schedule(pid_t process_group, std::uint64_t leader_start_ticks);

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    pid_t process_group;
    std::uint64_t leader_start_ticks;
  };
  void deliver();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> pending_;  // in order of `due`: every kill waits the same delay
  bool working_ = false;
  std::thread worker_;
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
