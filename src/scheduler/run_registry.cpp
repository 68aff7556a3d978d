#include "scheduler/run_registry.hpp"

#include <signal.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "db/connection.hpp"
#include "db/group_commit.hpp"

namespace tessary::scheduler {
namespace {

struct RunEntry {
  std::string schedule_id;
  pid_t process_group = 0;
  std::int64_t started_at = 0;
  RunKind kind = RunKind::command;
  bool cancelled = false;
};

struct Registry {
  std::mutex mutex;
  RunToken next_token = 1;
  std::map<RunToken, RunEntry> runs;  // ordered by token: later tokens are newer runs
};

// Never destroyed: a kill timer may still look into it while the process exits.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

std::optional<RunEntry> newest_command_run(std::string_view schedule_id) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (auto it = reg.runs.rbegin(); it != reg.runs.rend(); ++it) {
    if (it->second.kind == RunKind::command && it->second.schedule_id == schedule_id) return it->second;
  }
  return std::nullopt;
}

// Makes the schedule's pid row name its newest command run, or removes it.
void write_pid_row(sqlite::Database& db, const std::string& schedule_id) {
  if (const auto newest = newest_command_run(schedule_id)) {
    if (auto statement =
            db.prepare_cached("INSERT OR REPLACE INTO running_schedule_pids (schedule_id, pid, started_at) VALUES (?1, ?2, ?3)")) {
      statement->bind_all(schedule_id, static_cast<std::int64_t>(newest->process_group), newest->started_at);
      (void)statement->run();
    }
  } else if (auto statement = db.prepare_cached("DELETE FROM running_schedule_pids WHERE schedule_id = ?1")) {
    statement->bind(1, schedule_id);
    (void)statement->run();
  }
}

void publish_pid_row(const std::string& schedule_id, const db::WriteJob& with = {}) {
  if (!db::is_database_initialized()) return;
  // The row is written as the registry stands when the shared transaction runs.
  (void)db::write_together([&](sqlite::Database& db) {
    write_pid_row(db, schedule_id);
    if (with) with(db);
  });
}

void kill_later_if_registered(RunToken token) {
  try {
    std::thread([token] {
      std::this_thread::sleep_for(kCancelKillDelay);
      auto& reg = registry();
      std::lock_guard lock(reg.mutex);
      if (auto it = reg.runs.find(token); it != reg.runs.end()) ::kill(-it->second.process_group, SIGKILL);
    }).detach();
  } catch (const std::system_error& error) {
    spdlog::error("Failed to start kill timer: {}", error.what());
  }
}

}  // namespace

RunToken register_run(std::string_view schedule_id, pid_t process_group, std::int64_t started_at, RunKind kind) {
  RunToken token = 0;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    token = reg.next_token++;
    reg.runs.emplace(token, RunEntry{std::string(schedule_id), process_group, started_at, kind, false});
  }
  return token;
}

void publish_running_row(std::string_view schedule_id) { publish_pid_row(std::string(schedule_id)); }

void publish_running_rows(const std::vector<std::string>& schedule_ids) {
  if (schedule_ids.empty() || !db::is_database_initialized()) return;
  (void)db::write_together([&](sqlite::Database& db) {
    for (const auto& schedule_id : schedule_ids) write_pid_row(db, schedule_id);
  });
}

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
  if (removed && removed->kind == RunKind::command) {
    publish_pid_row(removed->schedule_id, with);
  } else if (with && db::is_database_initialized()) {
    (void)db::write_together(with);
  }
}

bool is_run_cancelled(RunToken token) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.runs.find(token);
  return it != reg.runs.end() && it->second.cancelled;
}

bool cancel_running_schedule(std::string_view schedule_id) {
  std::vector<std::pair<RunToken, pid_t>> cancelled;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto& [token, entry] : reg.runs) {
      if (entry.schedule_id != schedule_id) continue;
      entry.cancelled = true;
      // Signalled under the lock: the run cannot unregister and reap its leader meanwhile.
      ::kill(-entry.process_group, SIGTERM);
      cancelled.emplace_back(token, entry.process_group);
    }
  }
  for (const auto& [token, group] : cancelled) {
    kill_later_if_registered(token);
    spdlog::info("Cancelled schedule '{}' (PID {})", schedule_id, group);
  }
  return !cancelled.empty();
}

std::vector<std::string> running_schedule_ids() {
  std::vector<std::string> ids;
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& [token, entry] : reg.runs) {
    if (entry.kind == RunKind::command && std::find(ids.begin(), ids.end(), entry.schedule_id) == ids.end()) {
      ids.push_back(entry.schedule_id);
    }
  }
  return ids;
}

std::optional<pid_t> running_process_group(std::string_view schedule_id) {
  auto newest = newest_command_run(schedule_id);
  if (!newest) return std::nullopt;
  return newest->process_group;
}

}  // namespace tessary::scheduler
