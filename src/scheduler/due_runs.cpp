/*
 * Carries a due schedule from its start time to the end of its chain, on the calling thread.
 * handle_due_schedule passes the gates in order (flow target, confirmation, condition), then makes
 * the attempts, and ends with notification, next-run bookkeeping, chain and pruning. Confirmation
 * waits and retry pauses share one mutex and condition variable, so a notification wakes them all
 * and each rechecks its own condition. Followers take a shorter path through trigger_chain: their
 * condition is checked, but they are neither confirmed nor retried, and their next_run_at is left
 * alone.
 */
#include "scheduler/due_runs.hpp"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/cron_expression.hpp"
#include "common/ids.hpp"
#include "db/connection.hpp"
#include "db/group_commit.hpp"
#include "scheduler/conditions.hpp"
#include "scheduler/schedule_rows.hpp"
#include "scheduler/scheduler_clock.hpp"
#include "scheduler/start_together.hpp"

namespace tessary::scheduler {
namespace {

// ---- confirmations -------------------------------------------------------------------------

// One waiting run's slot. A slot belongs to its run: only that run's clean-up removes it, and a
// later run of the same schedule replaces it (which ends the earlier wait as unanswered).
struct ConfirmationSlot {
  // Differs for each wait, so a run can tell its own slot from a later one under the same schedule
  // id.
  std::uint64_t token = 0;
  std::optional<bool> answer;
  bool replaced = false;
};

// Guards the map, the token counter and the fields of the slots. Retry pauses wait on it too,
// though they use no slot.
std::mutex g_confirm_mutex;
std::condition_variable g_confirm_cv;
// Keyed by schedule id, so at most one wait per schedule can be answered. std::less<> allows
// look-ups by string_view.
std::map<std::string, std::shared_ptr<ConfirmationSlot>, std::less<>> g_confirmations;
std::uint64_t g_next_token = 1;

// The user's answer, or none when the wait ended without one.
std::optional<bool> wait_for_confirmation(const ScheduledCommand& schedule, const EventSink& emit,
                                          const std::function<bool()>& stop) {
  // Shared ownership lets the waiter read its slot after handle_confirmation or a later run has
  // taken it out of the map.
  auto slot = std::make_shared<ConfirmationSlot>();
  {
    std::lock_guard lock(g_confirm_mutex);
    slot->token = g_next_token++;
    // If an earlier run still waits, its slot is marked as replaced and swapped out under the same
    // lock, so no answer can reach the old slot in between.
    auto [it, inserted] = g_confirmations.try_emplace(schedule.id, slot);
    if (!inserted) {
      it->second->replaced = true;
      it->second = slot;
    }
  }
  g_confirm_cv.notify_all();
  // The slot is registered before the event goes out, so even an immediate answer finds it, and
  // the mutex is free while the sink runs. An exception from the sink does not end the wait.
  try {
    emit("schedule-confirm-required",
         nlohmann::ordered_json{{"scheduleId", schedule.id}, {"name", schedule.name}, {"command", schedule.command}});
  } catch (...) {
  }
  SchedulerClock& clock = scheduler_clock();
  const std::int64_t deadline = clock.now_ms() + kConfirmationWaitMs;
  std::unique_lock lock(g_confirm_mutex);
  // stop() is part of the condition, so a quitting application only has to call
  // wake_waiting_due_runs to end the wait before its deadline.
  clock.wait_until(lock, g_confirm_cv, deadline, [&] { return slot->answer.has_value() || slot->replaced || stop(); });
  auto it = g_confirmations.find(schedule.id);
  // The entry may by now belong to a later run of the same schedule; comparing tokens leaves that
  // one in place.
  if (it != g_confirmations.end() && it->second->token == slot->token) g_confirmations.erase(it);
  return slot->answer;
}

// ---- bookkeeping -----------------------------------------------------------------------------

std::optional<std::int64_t> following_run_from_row(sqlite::Database& db, std::string_view schedule_id,
                                                   std::int64_t now) {
  // Reads the stored row instead of the ScheduledCommand the run started with, so edits made
  // during the run count. A missing or disabled row or a NULL expression gives none, which the
  // callers store as a NULL next_run_at.
  auto statement = db.prepare_cached("SELECT cron_expression, timezone, is_enabled FROM scheduled_commands WHERE id = ?1");
  if (!statement) return std::nullopt;
  statement->bind_all(schedule_id);
  auto stepped = statement->step();
  if (!stepped || !*stepped || statement->is_null(0) || statement->column_int(2) != 1) return std::nullopt;
  const auto zone = statement->column_optional_text(1);
  return cron::compute_next_run_after(statement->column_text(0),
                                      zone ? std::optional<std::string_view>(*zone) : std::nullopt, now);
}

void run_ignoring_errors(sqlite::Database& db, std::string_view sql, auto&&... args) {
  auto statement = db.prepare_cached(sql);
  if (!statement) return;
  statement->bind_all(args...);
  (void)statement->run();
}

// Leaves next_run_at untouched, unlike update_next_run: being run as a follower does not move the
// schedule's own cron time.
void book_chained_run(std::string_view schedule_id, std::string_view status) {
  const std::int64_t now = scheduler_clock().now_ms();
  (void)db::write_together([&](sqlite::Database& db) {
    run_ignoring_errors(db, "UPDATE scheduled_commands SET last_run_at = ?1, last_status = ?2 WHERE id = ?3", now,
                        status, schedule_id);
  });
}

bool is_blank(const std::optional<std::string>& text) {
  // Absent, empty and whitespace-only text all count as blank. The lambda takes unsigned char
  // because std::isspace is undefined for negative values other than EOF.
  return !text || std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

void emit_notification(const ScheduledCommand& schedule, const ScheduleExecution& last, const EventSink& emit) {
  const bool success = last.status == "success";
  // Every status other than "success", such as "cancelled", falls under notify_on_failure and gets
  // the "failed" title.
  if (success ? !schedule.notify_on_success : !schedule.notify_on_failure) return;
  const std::string title =
      success ? fmt::format("Schedule '{}' completed", schedule.name) : fmt::format("Schedule '{}' failed", schedule.name);
  const std::string body = fmt::format("Status: {} | Duration: {}ms", last.status, last.duration_ms);
  // A sink that throws must not keep the caller from booking the next run and starting the chain.
  try {
    emit("schedule-notification", nlohmann::ordered_json{{"title", title}, {"body", body}});
  } catch (...) {
  }
}

}  // namespace

void handle_confirmation(std::string_view schedule_id, bool approved) {
  {
    std::lock_guard lock(g_confirm_mutex);
    auto it = g_confirmations.find(schedule_id);
    if (it == g_confirmations.end()) return;
    // The waiter holds the same slot and sees the answer there. Erasing the entry at once makes
    // the first answer final: a second one finds no slot.
    it->second->answer = approved;
    g_confirmations.erase(it);
  }
  g_confirm_cv.notify_all();
}

// The empty locked block matters: a waiter that has just found its condition false holds the mutex
// until it sleeps, so passing through the lock keeps the notification from falling into that gap
// and being missed.
void wake_waiting_due_runs() {
  { std::lock_guard lock(g_confirm_mutex); }
  g_confirm_cv.notify_all();
}

bool is_waiting_for_confirmation(std::string_view schedule_id) {
  std::lock_guard lock(g_confirm_mutex);
  return g_confirmations.find(schedule_id) != g_confirmations.end();
}

// The clock is read once, before the write is queued, so waiting for the database shifts neither
// last_run_at nor the instant the next run is counted from.
void update_next_run(std::string_view schedule_id, std::string_view status) {
  const std::int64_t now = scheduler_clock().now_ms();
  (void)db::write_together([&](sqlite::Database& db) {
    const auto next = following_run_from_row(db, schedule_id, now);
    run_ignoring_errors(db,
                        "UPDATE scheduled_commands SET last_run_at = ?1, next_run_at = ?2, last_status = ?3 WHERE id = ?4",
                        now, next, status, schedule_id);
  });
}

// Used when a confirmation is denied or gets no answer: last_run_at and last_status go on
// describing the run before.
void update_next_run_only(std::string_view schedule_id) {
  const std::int64_t now = scheduler_clock().now_ms();
  (void)db::write_together([&](sqlite::Database& db) {
    const auto next = following_run_from_row(db, schedule_id, now);
    run_ignoring_errors(db, "UPDATE scheduled_commands SET next_run_at = ?1 WHERE id = ?2", next, schedule_id);
  });
}

void prune_executions(std::string_view schedule_id) {
  // The schedule's rows are read in index order and ranked here: ordering them (or excluding the
  // newest) in SQL builds a temporary table on every run, which cost more than the run's own
  // bookkeeping. Nothing is written while the schedule keeps at most the limit.
  struct Row {
    int kind;  // the engine's order of storage classes: NULL, number, text, blob
    long double number;
    std::string bytes;
    std::int64_t rowid;
  };
  // Orders newest first by storage class, then value, then rowid. The rowid breaks ties: of two
  // rows that both started at 500, rowid 9 counts as newer than rowid 7.
  auto newer = [](const Row& a, const Row& b) {
    if (a.kind != b.kind) return a.kind > b.kind;
    if (a.kind == 1 && a.number != b.number) return a.number > b.number;
    if (a.kind >= 2 && a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.rowid > b.rowid;
  };
  auto db = db::lock_database();
  auto select = db->prepare_cached("SELECT rowid, started_at FROM schedule_executions WHERE schedule_id = ?1");
  if (!select) return;
  select->bind_all(schedule_id);
  std::vector<Row> rows;
  for (;;) {
    auto stepped = select->step();
    if (!stepped) return;
    if (!*stepped) break;
    Row row{0, 0, {}, select->column_int(0)};
    switch (sqlite3_column_type(select->handle(), 1)) {
      case SQLITE_NULL: break;
      case SQLITE_INTEGER: row = {1, static_cast<long double>(select->column_int(1)), {}, row.rowid}; break;
      case SQLITE_FLOAT: row = {1, static_cast<long double>(select->column_double(1)), {}, row.rowid}; break;
      default: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select->handle(), 1));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(select->handle(), 1));
        row.kind = sqlite3_column_type(select->handle(), 1) == SQLITE_TEXT ? 2 : 3;
        // sqlite3_column_blob returns null for a zero-length blob, while assign needs a valid
        // pointer even for size 0.
        row.bytes.assign(bytes != nullptr ? bytes : "", size);
      }
    }
    rows.push_back(std::move(row));
  }
  const auto kept = static_cast<std::size_t>(kKeptExecutionsPerSchedule);
  if (rows.size() <= kept) return;
  // This only partitions: the newest 200 rows end up in front in no particular order, the others
  // behind them. With 203 rows, the loop below deletes the three at positions 200 to 202.
  std::nth_element(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(), newer);
  // One transaction spares a commit per row. A delete that fails is passed over; its row is
  // counted again at the next pruning.
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return;
  for (auto row = rows.begin() + static_cast<std::ptrdiff_t>(kept); row != rows.end(); ++row) {
    run_ignoring_errors(*db, "DELETE FROM schedule_executions WHERE rowid = ?1", row->rowid);
  }
  (void)transaction->commit();
}

ScheduleExecution record_spawn_failure(const ScheduledCommand& schedule, std::string_view error,
                                       std::string_view trigger, std::int32_t attempt,
                                       const std::optional<std::string>& parent_execution_id,
                                       std::int32_t chain_depth) {
  // Built in full before the insert, so callers can announce it, book it and chain from its id
  // even if the row cannot be written.
  ScheduleExecution e;
  e.id = new_id("exec-");
  e.schedule_id = schedule.id;
  e.started_at = e.finished_at = scheduler_clock().now_ms();
  e.stdout_text = "";
  e.stderr_text = std::string(error);
  e.status = "failed";
  e.attempt = attempt;
  e.trigger_source = std::string(trigger);
  e.parent_execution_id = parent_execution_id;
  e.chain_depth = chain_depth;
  Status done;
  const Status committed = db::write_together([&](sqlite::Database& db) {
    auto statement = db.prepare_cached(
        "INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, exit_code, stdout, "
        "stderr, status, attempt, trigger_source, parent_execution_id, chain_depth) VALUES (?1, ?2, ?3, ?3, 0, NULL, "
        "'', ?4, 'failed', ?5, ?6, ?7, ?8)");
    if (!statement) {
      done = fail(statement.error());
      return;
    }
    statement->bind_all(e.id, e.schedule_id, e.started_at, *e.stderr_text, attempt, trigger, parent_execution_id,
                        chain_depth);
    done = statement->run();
  });
  // The insert can succeed and the shared commit still fail. The commit error then replaces the
  // statement's result, so the loss is logged.
  if (!committed) done = committed;
  if (!done) spdlog::error("Failed to insert schedule execution: {}", done.error());
  return e;
}

bool is_chain_target_in_flow(const ScheduledCommand& schedule) {
  // A schedule outside a flow group is never held back, even if others chain to it. A failed query
  // also gives false, so a database error lets the due run go ahead.
  if (!schedule.flow_group_id) return false;
  auto db = db::lock_database();
  auto statement = db->prepare_cached(
      "SELECT COUNT(*) FROM scheduled_commands WHERE flow_group_id = ?1 AND (on_success_schedule_id = ?2 OR "
      "on_failure_schedule_id = ?2)");
  if (!statement) return false;
  statement->bind_all(*schedule.flow_group_id, schedule.id);
  auto stepped = statement->step();
  return stepped && *stepped && statement->column_int(0) > 0;
}

void trigger_chain(const ScheduledCommand& first_schedule, const ScheduleExecution& first_execution,
                   const EventSink& emit, std::int32_t first_depth) {
  ScheduledCommand schedule = first_schedule;
  ScheduleExecution execution = first_execution;
  // A loop instead of recursion: each pass makes the follower the current schedule and its
  // execution the one whose status picks the next link.
  for (std::int32_t depth = first_depth;; ++depth) {
    // Counted from 0, followers run at depths 1 to 10 and the pass with depth 10 stops. This also
    // ends cycles, such as two schedules that name each other.
    if (depth >= kChainDepthLimit) {
      spdlog::warn("Chain depth limit ({}) reached for schedule '{}'", kChainDepthLimit, schedule.name);
      return;
    }
    // "failed", "skipped" and "cancelled" all take the failure link. The reference points into
    // `schedule`, so it must not be used once that is reassigned at the end of the pass.
    const auto& follower_id =
        execution.status == "success" ? schedule.on_success_schedule_id : schedule.on_failure_schedule_id;
    if (!follower_id) return;
    auto follower = load_schedule_by_id(*follower_id);
    if (!follower) {
      spdlog::warn("Chained schedule '{}' not found, skipping", *follower_id);
      return;
    }
    spdlog::info("Chain: '{}' ({}) \xE2\x86\x92 '{}' (depth {})", schedule.name, execution.status, follower->name,
                 depth + 1);
    if (!is_blank(follower->condition_command)) {
      auto condition = execute_condition(*follower);
      // An error and a negative result both end the whole chain here: the follower gets a skipped
      // execution, but its own followers are not tried and its last_status is not changed.
      if (!condition) {
        spdlog::error("Chained schedule '{}' condition error: {}", follower->name, condition.error());
        record_skipped_execution(*follower, condition.error());
        prune_executions(follower->id);
        return;
      }
      if (!condition->passed) {
        spdlog::info("Chained schedule '{}' condition failed, skipping", follower->name);
        record_skipped_execution(*follower, condition->output);
        prune_executions(follower->id);
        return;
      }
    }
    auto run = execute_schedule_inner(*follower, emit, "chain", 1, execution.id, depth + 1);
    // A follower that cannot be started still yields a "failed" execution, so the chain can go on
    // through that follower's own failure link.
    ScheduleExecution next =
        run ? std::move(*run) : record_spawn_failure(*follower, run.error(), "chain", 1, execution.id, depth + 1);
    book_chained_run(follower->id, next.status);
    prune_executions(follower->id);
    // Moved only now, because the booking and pruning above still need follower->id.
    schedule = std::move(*follower);
    execution = std::move(next);
  }
}

void handle_due_schedule(ScheduledCommand schedule, const EventSink& emit, const std::function<bool()>& should_stop,
                         StartSeat* seat) {
  // Makes an empty should_stop mean "never stop", so it can be called without a check from here
  // on.
  auto stop = [&] { return should_stop && should_stop(); };
  // Whatever way this run takes, its seat is never left for the burst to wait on (giving up a
  // seat that a start took does nothing).
  struct SeatRelease {
    StartSeat* seat;
    ~SeatRelease() {
      if (seat != nullptr) seat->give_up();
    }
  } seat_release{seat};
  // These gates may query, wait or run a command, and the rest of the burst should not be held up
  // by them. Clearing `seat` makes the first attempt start without it; seat_release keeps its own
  // copy of the pointer.
  if (seat != nullptr &&
      (schedule.flow_group_id || schedule.require_confirm || !is_blank(schedule.condition_command))) {
    std::exchange(seat, nullptr)->give_up();
  }
  if (schedule.flow_group_id && is_chain_target_in_flow(schedule)) {
    spdlog::info("Schedule '{}' is a chain target in flow, skipping cron trigger", schedule.name);
    return;
  }
  if (schedule.require_confirm) {
    const auto answer = wait_for_confirmation(schedule, emit, stop);
    // No answer covers more than the 30 s running out: the wait also ends this way when a later
    // run replaced it or stop() became true.
    if (!answer) {
      spdlog::info("Schedule '{}' confirmation timed out, skipping", schedule.name);
      update_next_run_only(schedule.id);
      return;
    }
    if (!*answer) {
      spdlog::info("Schedule '{}' execution denied by user", schedule.name);
      update_next_run_only(schedule.id);
      return;
    }
  }
  if (!is_blank(schedule.condition_command)) {
    auto condition = execute_condition(schedule);
    if (!condition) {
      spdlog::error("Schedule '{}' condition error: {}, skipping", schedule.name, condition.error());
      record_skipped_execution(schedule, condition.error());
      prune_executions(schedule.id);
      update_next_run(schedule.id, "skipped");
      return;
    }
    if (!condition->passed) {
      spdlog::info("Schedule '{}' condition failed, skipping", schedule.name);
      record_skipped_execution(schedule, condition->output);
      prune_executions(schedule.id);
      update_next_run(schedule.id, "skipped");
      // Only a condition that ran and said no leads on to the failure follower; one that ended in
      // an error has returned above without a chain.
      if (schedule.on_failure_schedule_id) {
        // Describes the skipped run just for the chain. Its status is not "success", so
        // trigger_chain picks the failure link.
        ScheduleExecution skipped;
        skipped.schedule_id = schedule.id;
        skipped.started_at = skipped.finished_at = scheduler_clock().now_ms();
        skipped.status = "skipped";
        skipped.trigger_source = "scheduled";
        skipped.condition_output = condition->output;
        trigger_chain(schedule, skipped, emit, 0);
      }
      return;
    }
  }

  // A retry_count of 2 gives three attempts; a negative one counts as 0, so the command is tried
  // at least once.
  const std::int32_t attempts = std::max<std::int32_t>(schedule.retry_count, 0) + 1;
  std::optional<ScheduleExecution> last;
  for (std::int32_t attempt = 1; attempt <= attempts; ++attempt) {
    // Only the first attempt can start with the burst; the exchange leaves null for the retries.
    StartSeat* const burst_seat = std::exchange(seat, nullptr);
    auto run = execute_schedule(schedule, emit, "scheduled", attempt, burst_seat);
    // A command that could not be started is not retried; the loop ends with the failed execution
    // as the result.
    if (!run) {
      spdlog::error("Schedule '{}' execution error: {}", schedule.name, run.error());
      last = record_spawn_failure(schedule, run.error(), "scheduled", attempt, std::nullopt, 0);
      // Its burst announced the start (the process existed, held before its program): the failed
      // program is announced as its result.
      if (burst_seat != nullptr && burst_seat->announced()) announce_result(emit, *last);
      prune_executions(schedule.id);
      break;
    }
    last = std::move(*run);
    prune_executions(schedule.id);
    // A cancel is the user's decision about this due run: no further attempts.
    if (last->status == "success" || last->status == "cancelled" || attempt == attempts || stop()) break;
    const std::int64_t pause_s = std::max<std::int64_t>(schedule.retry_interval_seconds, 0);
    spdlog::info("Schedule '{}' attempt {} failed, retrying in {}s", schedule.name, attempt, pause_s);
    // Waits on the confirmation variable so that wake_waiting_due_runs can cut the pause short; a
    // wake-up meant for a confirmation only rechecks stop(). After a stop, `last` still holds the
    // failed attempt, which is booked below as usual.
    std::unique_lock pause_lock(g_confirm_mutex);
    SchedulerClock& clock = scheduler_clock();
    if (clock.wait_until(pause_lock, g_confirm_cv, clock.now_ms() + pause_s * 1000, stop)) break;
  }

  if (last) emit_notification(schedule, *last, emit);
  // Booked before the chain because trigger_chain blocks until its last follower has ended;
  // next_run_at is thus up to date while the followers run.
  update_next_run(schedule.id, last ? last->status : "failed");
  if (last) trigger_chain(schedule, *last, emit, 0);
  prune_executions(schedule.id);
}

}  // namespace tessary::scheduler
