// The scheduler loop: the one background thread of the desktop application that decides when
// schedules run. Every cycle it reads the enabled schedules, first starts each one that is due
// (after claiming it with a compare-and-set on next_run_at, so that two programs sharing the
// database never start one due time twice), then sleeps until the earliest next run (at least
// 100 ms, at most 30 s) or until it is woken. Wake-ups are coalesced: any number of them while a
// cycle runs cause one reload, and a reload never postpones what is already due. Due times that
// pass while the database cannot be read or written (another program holding its lock) are not
// caught up: the schedule runs once afterwards, and each time it missed is logged with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "scheduler/run_engine.hpp"
#include "scheduler/schedule_record.hpp"

namespace tessary::scheduler {

inline constexpr std::int64_t kMinLoopSleepMs = 100;
inline constexpr std::int64_t kMaxLoopSleepMs = 30'000;

inline constexpr std::string_view kInterruptedRunText =
    "Interrupted: the application ended while the run was in progress";

// Starts the loop with the sink through which every run announces its events. Before that it
// turns the rows left in running_schedule_pids (runs of an earlier process that ended while they
// ran) into "failed" executions, ending each one's process group that still runs, and clears the
// table. A second call while running does nothing.
void start_scheduler(EventSink emit);

// Quitting: cancels every run in progress (SIGTERM to its group; it is recorded "cancelled"),
// ends confirmation waits and retry pauses, stops the loop and waits for the due and manual runs
// to finish.
void stop_scheduler();

// A run started by the user ("run now") counts, from `begin_manual_run` until `end_manual_run`,
// among the runs that quitting cancels and waits for. False (nothing counted) once quitting has
// begun: the run must not start then.
bool begin_manual_run();
void end_manual_run();

// Asks the loop to reload the schedules; does nothing while no loop runs. Never blocks.
void wake_scheduler();

bool is_scheduler_running();

// The sink given to start_scheduler (a sink that drops everything before that).
EventSink scheduler_event_sink();

// Every enabled schedule of every owner; unreadable rows are skipped; a failure gives none.
std::vector<ScheduledCommand> load_enabled_schedules();

// Claims one due time: moves next_run_at from `expected` to `following` only when it still holds
// `expected`. True when this call changed the row; the database's error when it could not try.
Result<bool> try_claim_due_run(sqlite::Database& db, std::string_view schedule_id, std::int64_t expected,
                               std::optional<std::int64_t> following);
// The same, with a failure counted as not claimed.
bool claim_due_run(sqlite::Database& db, std::string_view schedule_id, std::int64_t expected,
                   std::optional<std::int64_t> following);

// Turns rows of running_schedule_pids (one per run) into "failed" executions, each under its run's
// execution id and with its run's trigger, and empties the table. The process group a row names
// gets SIGKILL first, when its leader is still the process the run started.
void record_interrupted_runs();

// Number of reloads since start (for tests and measurements).
std::uint64_t scheduler_reload_count();

}  // namespace tessary::scheduler
