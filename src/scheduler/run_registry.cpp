/*
 * Holds the runs in progress in one map behind one mutex and mirrors those of kind command in the
 * running_schedule_pids table. A run is registered once its process group exists, then published,
 * and in the end unregistered, which takes it out of the map before its row is deleted. Group
 * signals are sent only under the mutex and only to runs still in the map, so a leader may be
 * reaped only after unregister_run. Database jobs are submitted without the mutex and look the run
 * up again when they execute.
 */
#include "scheduler/run_registry.hpp"

#include <signal.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "common/process_identity.hpp"
#include "db/connection.hpp"
#include "db/group_commit.hpp"

namespace tessary::scheduler {
namespace {

struct RunEntry {
  RunStart run;
  std::optional<std::uint64_t> leader_start_ticks;
  RunKind kind = RunKind::command;
  bool cancelled = false;
};

struct Registry {
  std::mutex mutex;
  // Starts at 1 and is never reused, so 0 can stand for "not registered" and an old token never
  // finds a newer run.
  RunToken next_token = 1;
  std::map<RunToken, RunEntry> runs;  // ordered by token: later tokens are newer runs
};

// Never destroyed: a kill timer may still look into it while the process exits.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

// Returns a copy, so the caller can work with the database without holding the registry's mutex.
std::optional<RunEntry> registered_run(RunToken token) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (auto it = reg.runs.find(token); it != reg.runs.end()) return it->second;
  return std::nullopt;
}

// Writes the run's pid row as the registry stands when the shared transaction runs: a run that
// unregistered meanwhile gets none (its removal is already written or comes after).
void write_pid_row(sqlite::Database& db, RunToken token) {
  const auto entry = registered_run(token);
  if (!entry || entry->kind != RunKind::command) return;
  if (auto statement = db.prepare_cached(
          "INSERT OR REPLACE INTO running_schedule_pids (execution_id, schedule_id, pid, started_at, trigger_source, "
          "pid_start_ticks) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")) {
    std::optional<std::int64_t> ticks;
    if (entry->leader_start_ticks) ticks = static_cast<std::int64_t>(*entry->leader_start_ticks);
    statement->bind_all(entry->run.execution_id, entry->run.schedule_id,
                        static_cast<std::int64_t>(entry->run.process_group), entry->run.started_at,
                        entry->run.trigger, ticks);
    (void)statement->run();
  }
}

void delete_pid_row(sqlite::Database& db, const std::string& execution_id) {
  if (auto statement = db.prepare_cached("DELETE FROM running_schedule_pids WHERE execution_id = ?1")) {
    statement->bind(1, execution_id);
    (void)statement->run();
  }
}

// Waits on a detached thread, so cancelling returns at once. The token is looked up again after
// the delay: a run that ended meanwhile is gone from the map, and its group id, which may by then
// belong to other processes, gets no signal.
void kill_later_if_registered(RunToken token) {
  try {
    std::thread([token] {
      std::this_thread::sleep_for(kCancelKillDelay);
      auto& reg = registry();
      std::lock_guard lock(reg.mutex);
      if (auto it = reg.runs.find(token); it != reg.runs.end()) ::kill(-it->second.run.process_group, SIGKILL);
    }).detach();
  } catch (const std::system_error& error) {
    // The run has already had its SIGTERM; without the timer no SIGKILL follows.
    spdlog::error("Failed to start kill timer: {}", error.what());
  }
}

}  // namespace

RunToken register_run(RunStart run, RunKind kind) {
  // The leader is this process's child and is not reaped before the run unregisters.
  std::optional<std::uint64_t> ticks;
  if (kind == RunKind::command) {
    // Read before the mutex is taken, so other callers do not wait for it. Other kinds have no pid
    // row and need no ticks.
    ticks = process::read_start_ticks(run.process_group);
  }
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  const RunToken token = reg.next_token++;
  reg.runs.emplace(token, RunEntry{std::move(run), ticks, kind, false});
  return token;
}

void publish_running_row(RunToken token) { publish_running_rows({token}); }

// One job writes the rows of all the tokens, so a burst of starts shares a transaction. Without a
// database this does nothing, and the runs are still registered and can be cancelled.
void publish_running_rows(const std::vector<RunToken>& tokens) {
  if (tokens.empty() || !db::is_database_initialized()) return;
  (void)db::write_together([&](sqlite::Database& db) {
    for (const RunToken token : tokens) write_pid_row(db, token);
  });
}

// The entry leaves the map first, so a pid-row write that executes later finds no run and inserts
// nothing. The row's removal and `with` then go into the same job and are committed together. An
// unknown token still gets its `with` written, but without a database `with` is not called at all.
void unregister_run(RunToken token, const db::WriteJob& with) {
  std::optional<RunEntry> removed;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (auto it = reg.runs.find(token); it != reg.runs.end()) {
      removed = std::move(it->second);
      reg.runs.erase(it);
    }
  }
  const bool had_row = removed && removed->kind == RunKind::command;
  if ((!had_row && !with) || !db::is_database_initialized()) return;
  (void)db::write_together([&](sqlite::Database& db) {
    if (had_row) delete_pid_row(db, removed->run.execution_id);
    if (with) with(db);
  });
}

// Ask before unregister_run: the flag goes with the entry, and an unknown token gives false.
bool is_run_cancelled(RunToken token) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.runs.find(token);
  return it != reg.runs.end() && it->second.cancelled;
}

// Cancels every registered run of the schedule, whatever its kind, and returns false when there is
// none. The flag is set before the signal, under the same lock, so a run that ends from this
// SIGTERM finds itself marked as cancelled.
bool cancel_running_schedule(std::string_view schedule_id) {
  std::vector<std::pair<RunToken, pid_t>> cancelled;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto& [token, entry] : reg.runs) {
      if (entry.run.schedule_id != schedule_id) continue;
      entry.cancelled = true;
      // Signalled under the lock: the run cannot unregister and reap its leader meanwhile.
      ::kill(-entry.run.process_group, SIGTERM);
      cancelled.emplace_back(token, entry.run.process_group);
    }
  }
  // The timers start after the lock is released; each carries its own token, so a run of this
  // schedule registered later is not killed by them.
  for (const auto& [token, group] : cancelled) {
    kill_later_if_registered(token);
    spdlog::info("Cancelled schedule '{}' (PID {})", schedule_id, group);
  }
  return !cancelled.empty();
}

// A schedule with several command runs is listed once, at the place of its oldest run.
std::vector<std::string> running_schedule_ids() {
  std::vector<std::string> ids;
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& [token, entry] : reg.runs) {
    if (entry.kind == RunKind::command && std::find(ids.begin(), ids.end(), entry.run.schedule_id) == ids.end()) {
      ids.push_back(entry.run.schedule_id);
    }
  }
  return ids;
}

std::optional<pid_t> running_process_group(std::string_view schedule_id) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Walks from the highest token down, so the newest run wins: with tokens 3 and 7 for one
  // schedule, the group of 7 is returned.
  for (auto it = reg.runs.rbegin(); it != reg.runs.rend(); ++it) {
    if (it->second.kind == RunKind::command && it->second.run.schedule_id == schedule_id) {
      return it->second.run.process_group;
    }
  }
  return std::nullopt;
}

}  // namespace tessary::scheduler
