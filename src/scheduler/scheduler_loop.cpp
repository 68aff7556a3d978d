#include "scheduler/scheduler_loop.hpp"

#include <fmt/chrono.h>
#include <signal.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/cron_expression.hpp"
#include "common/ids.hpp"
#include "common/process_identity.hpp"
#include "db/connection.hpp"
#include "scheduler/due_runs.hpp"
#include "scheduler/run_registry.hpp"
#include "scheduler/run_threads.hpp"
#include "scheduler/schedule_rows.hpp"
#include "scheduler/start_together.hpp"
#include "scheduler/scheduler_clock.hpp"

namespace tessary::scheduler {
namespace {

struct LoopState {
  std::mutex mutex;
  std::condition_variable cv;
  bool running = false;
  bool stopping = false;
  bool wake_pending = false;
  std::size_t active_runs = 0;
  EventSink emit;
  std::thread thread;
};

LoopState& state() {
  static auto* s = new LoopState();  // lives until the process ends
  return *s;
}

std::atomic<std::uint64_t> g_reloads{0};

bool stopping() {
  std::lock_guard lock(state().mutex);
  return state().stopping;
}

// The database could not be read or written (another program holding its lock, a full disk), for
// the first time since it last could, for this reason. Due runs missed meanwhile are not caught
// up (at most one run each afterwards, as at start), but each missed time is logged with it.
struct DatabaseTrouble {
  std::string reason;
};

void note_trouble(std::optional<DatabaseTrouble>& trouble, std::string_view what, const std::string& reason) {
  spdlog::warn("Could not {}: {}", what, reason);
  if (!trouble) trouble = DatabaseTrouble{reason};
}

// Logged notices per schedule and stretch of trouble before the rest are counted in one notice.
constexpr int kMissedRunsNamedOneByOne = 100;
// Occurrences counted at most per schedule and stretch of trouble (a year of every-minute runs).
constexpr int kMissedRunsCounted = 600'000;

std::string utc_text(std::int64_t epoch_ms) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                     std::chrono::sys_seconds(std::chrono::seconds(epoch_ms / 1000)));
}

// Logs the occurrences of `schedule` after the one about to run (`run_at`) up to `now`: they fell
// due while the database could not be used, and are skipped, not run.
void log_missed_runs(const ScheduledCommand& schedule, std::int64_t run_at, std::int64_t now,
                     const DatabaseTrouble& trouble) {
  const auto zone = schedule.timezone ? std::optional<std::string_view>(*schedule.timezone) : std::nullopt;
  int missed = 0;
  std::int64_t last = run_at;
  for (auto next = cron::compute_next_run_after(schedule.cron_expression, zone, run_at);
       next && *next <= now && missed < kMissedRunsCounted;
       next = cron::compute_next_run_after(schedule.cron_expression, zone, *next)) {
    ++missed;
    last = *next;
    if (missed <= kMissedRunsNamedOneByOne) {
      spdlog::warn("Schedule '{}' ({}) missed its run due at {}: {}", schedule.name, schedule.id, utc_text(*next),
                   trouble.reason);
    }
  }
  if (missed > kMissedRunsNamedOneByOne) {
    spdlog::warn("Schedule '{}' ({}) missed {} more runs due up to {}: {}", schedule.name, schedule.id,
                 missed - kMissedRunsNamedOneByOne, utc_text(last), trouble.reason);
  }
}

Result<std::vector<ScheduledCommand>> read_enabled_schedules() {
  std::vector<ScheduledCommand> out;
  auto db = db::lock_database();
  static const std::string sql = fmt::format("SELECT {} FROM scheduled_commands WHERE is_enabled = 1", kScheduleColumns);
  auto statement = db->prepare_cached(sql);
  if (!statement) return fail(statement.error());
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) break;
    if (auto schedule = row_to_schedule(*statement)) out.push_back(std::move(*schedule));
  }
  return out;
}

// How long the loop waits for a burst's processes to be held before it releases those that are.
constexpr std::chrono::milliseconds kBurstHoldLimit{1000};

// The job of one claimed due run on its thread: counted among the active runs until it ends.
std::function<void()> due_run_job(const ScheduledCommand& schedule, std::shared_ptr<StartTogether> together,
                                  std::size_t seat) {
  return [schedule, together = std::move(together), seat]() mutable {
    LoopState& st = state();
    EventSink emit;
    {
      std::lock_guard lock(st.mutex);
      emit = st.emit;
    }
    handle_due_schedule(std::move(schedule), emit, [] { return stopping(); }, &together->seat(seat));
    {
      std::lock_guard lock(st.mutex);
      --st.active_runs;
    }
    st.cv.notify_all();
  };
}

// Threads made ready ahead of a burst are capped: beyond this, the rest are made at the due time.
constexpr std::size_t kMaxPreparedThreads = 256;

// Makes threads ready for the runs due at the earliest coming instant, while the loop waits for
// it. Only for an instant within two loop sleeps: ready threads end after two idle minutes, and
// the loop reloads (and prepares again) at least every sleep.
void prepare_threads_for(const std::vector<ScheduledCommand>& schedules, std::optional<std::int64_t> earliest,
                         std::int64_t now) {
  if (!earliest || *earliest - now > 2 * kMaxLoopSleepMs) return;
  std::size_t count = 0;
  for (const auto& schedule : schedules) {
    // Cron instants are whole minutes: what falls in the same second starts together.
    if (schedule.next_run_at && *schedule.next_run_at >= *earliest && *schedule.next_run_at < *earliest + 1000) {
      ++count;
    }
  }
  run_threads().keep_ready(std::min(count, kMaxPreparedThreads));
}

// Starts every due schedule of the list; returns the instant of the earliest later run. All due
// schedules of one reload are claimed in one short write transaction: each claim committed on its
// own would wait for its own sync to disk, which delays the last of many due runs by the sum.
std::optional<std::int64_t> start_due(const std::vector<ScheduledCommand>& schedules, std::int64_t now,
                                      std::optional<DatabaseTrouble>& trouble) {
  std::optional<std::int64_t> earliest;
  struct Due {
    const ScheduledCommand* schedule;
    std::optional<std::int64_t> following;
  };
  std::vector<Due> due;
  for (const auto& schedule : schedules) {
    if (!schedule.next_run_at) continue;
    if (*schedule.next_run_at > now) {
      earliest = earliest ? std::min(*earliest, *schedule.next_run_at) : *schedule.next_run_at;
      continue;
    }
    due.push_back({&schedule, cron::compute_next_run_after(
                                  schedule.cron_expression,
                                  schedule.timezone ? std::optional<std::string_view>(*schedule.timezone) : std::nullopt,
                                  now)});
  }
  if (due.empty()) {
    trouble.reset();
    return earliest;
  }

  std::vector<const Due*> claimed;
  {
    auto db = db::lock_database();
    auto transaction = sqlite::Transaction::begin(*db);
    if (!transaction) {
      note_trouble(trouble, "claim due schedules", transaction.error());
      return now + kMinLoopSleepMs;  // try again shortly
    }
    for (const auto& item : due) {
      // A claim that changes nothing was taken by another program (or a command) meanwhile; one
      // that fails leaves the row as it was, to be claimed on a later try.
      auto taken = try_claim_due_run(*db, item.schedule->id, *item.schedule->next_run_at, item.following);
      if (!taken) {
        note_trouble(trouble, "claim due schedules", taken.error());
        return now + kMinLoopSleepMs;  // the transaction rolls back
      }
      if (*taken) claimed.push_back(&item);
    }
    if (auto committed = transaction->commit(); !committed) {
      note_trouble(trouble, "claim due schedules", committed.error());
      return now + kMinLoopSleepMs;
    }
  }
  if (trouble) {
    for (const Due* item : claimed) log_missed_runs(*item->schedule, *item->schedule->next_run_at, now, *trouble);
    trouble.reset();
  }
  std::vector<const ScheduledCommand*> burst;
  for (const Due* item : claimed) burst.push_back(item->schedule);
  EventSink emit;
  {
    std::lock_guard lock(state().mutex);
    emit = state().emit;
  }
  auto together = std::make_shared<StartTogether>(burst, std::move(emit));
  std::vector<std::function<void()>> jobs;
  jobs.reserve(claimed.size());
  for (std::size_t index = 0; index < claimed.size(); ++index) {
    const Due* item = claimed[index];
    if (item->following && *item->following > now) {
      earliest = earliest ? std::min(*earliest, *item->following) : *item->following;
    }
    jobs.push_back(due_run_job(*item->schedule, together, index));
  }
  {
    std::lock_guard lock(state().mutex);
    state().active_runs += jobs.size();
  }
  run_threads().run_all(std::move(jobs));
  together->register_and_release(kBurstHoldLimit);
  return earliest;
}

void loop_main() {
  spdlog::info("Scheduler engine started");
  LoopState& s = state();
  SchedulerClock& clock = scheduler_clock();
  std::optional<DatabaseTrouble> trouble;
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      if (s.stopping) break;
      s.wake_pending = false;
    }
    ++g_reloads;
    auto loaded = read_enabled_schedules();
    const std::int64_t now = clock.now_ms();
    if (!loaded) note_trouble(trouble, "read the schedules", loaded.error());
    const std::vector<ScheduledCommand> schedules = loaded ? std::move(*loaded) : std::vector<ScheduledCommand>();
    // Nothing is known to be due while the schedules cannot be read: try again shortly.
    const auto earliest =
        loaded ? start_due(schedules, now, trouble) : std::optional<std::int64_t>(now + kMinLoopSleepMs);
    prepare_threads_for(schedules, earliest, now);
    const std::int64_t sleep =
        earliest ? std::clamp(*earliest - now, kMinLoopSleepMs, kMaxLoopSleepMs) : kMaxLoopSleepMs;
    std::unique_lock lock(s.mutex);
    clock.wait_until(lock, s.cv, now + sleep, [&] { return s.wake_pending || s.stopping; });
  }
}

}  // namespace

std::vector<ScheduledCommand> load_enabled_schedules() {
  auto loaded = read_enabled_schedules();
  if (!loaded) {
    spdlog::error("Failed to load schedules: {}", loaded.error());
    return {};
  }
  return std::move(*loaded);
}

Result<bool> try_claim_due_run(sqlite::Database& db, std::string_view schedule_id, std::int64_t expected,
                               std::optional<std::int64_t> following) {
  auto statement =
      db.prepare_cached("UPDATE scheduled_commands SET next_run_at = ?1 WHERE id = ?2 AND next_run_at = ?3 AND is_enabled = 1");
  if (!statement) return fail(statement.error());
  statement->bind_all(following, schedule_id, expected);
  if (auto done = statement->run(); !done) return fail(done.error());
  return db.changes() == 1;
}

bool claim_due_run(sqlite::Database& db, std::string_view schedule_id, std::int64_t expected,
                   std::optional<std::int64_t> following) {
  auto taken = try_claim_due_run(db, schedule_id, expected, following);
  return taken && *taken;
}

void record_interrupted_runs() {
  auto db = db::lock_database();
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return;
  struct Row {
    std::string execution_id;
    std::string schedule_id;
    std::int64_t pid;
    std::int64_t started_at;
    std::string trigger;
    std::optional<std::uint64_t> leader_start_ticks;
  };
  std::vector<Row> rows;
  if (auto select = db->prepare(
          "SELECT execution_id, schedule_id, pid, started_at, COALESCE(trigger_source, 'scheduled'), pid_start_ticks "
          "FROM running_schedule_pids ORDER BY started_at")) {
    while (true) {
      auto stepped = select->step();
      if (!stepped || !*stepped) break;
      if (select->is_null(0) || select->is_null(1)) continue;
      const auto ticks = select->column_optional_int(5);
      rows.push_back({select->column_text(0), select->column_text(1), select->column_optional_int(2).value_or(0),
                      select->column_optional_int(3).value_or(0), select->column_text(4),
                      ticks && *ticks >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*ticks))
                                           : std::nullopt});
    }
  }
  const std::int64_t now = scheduler_clock().now_ms();
  for (const auto& row : rows) {
    // A run whose guard could not end it lives on with nobody to record, cancel or time it out:
    // its group ends here, but only while its leader is still the process that run started.
    if (auto leader = process::verified_run_group(row.pid, row.started_at, row.leader_start_ticks)) {
      spdlog::warn("Ending the process group {} of an interrupted run of schedule {}", leader->pid, row.schedule_id);
      ::killpg(leader->pid, SIGKILL);
    }
    // The run is recorded under the id it would have had, with the trigger that started it.
    auto insert = db->prepare(
        "INSERT OR IGNORE INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, exit_code, "
        "stdout, stderr, status, attempt, trigger_source, chain_depth) SELECT ?1, ?2, ?3, ?4, ?5, NULL, '', ?6, "
        "'failed', 1, ?7, 0 WHERE EXISTS (SELECT 1 FROM scheduled_commands WHERE id = ?2)");
    if (!insert) continue;
    insert->bind_all(row.execution_id, row.schedule_id, row.started_at, now,
                     std::max<std::int64_t>(now - row.started_at, 0), kInterruptedRunText, row.trigger);
    (void)insert->run();
  }
  (void)db->exec("DELETE FROM running_schedule_pids");
  (void)transaction->commit();
}

void start_scheduler(EventSink emit) {
  LoopState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.running) return;
    s.running = true;
    s.stopping = false;
    s.wake_pending = false;
    s.emit = emit ? std::move(emit) : EventSink([](std::string_view, const nlohmann::ordered_json&) {});
  }
  record_interrupted_runs();
  s.thread = std::thread(loop_main);
}

void stop_scheduler() {
  LoopState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (!s.running) return;
    s.stopping = true;
  }
  s.cv.notify_all();
  wake_waiting_due_runs();
  if (s.thread.joinable()) s.thread.join();
  // Runs in progress end "cancelled" and are recorded by their own threads; a chain link that
  // starts meanwhile is cancelled on the next round.
  std::unique_lock lock(s.mutex);
  while (s.active_runs > 0) {
    lock.unlock();
    for (const auto& id : running_schedule_ids()) cancel_running_schedule(id);
    wake_waiting_due_runs();
    lock.lock();
    s.cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return s.active_runs == 0; });
  }
  s.running = false;
  s.stopping = false;  // what follows is a new start (tests), or the end of the process
  s.emit = nullptr;  // whatever the sink refers to may go away with the loop
}

bool begin_manual_run() {
  LoopState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.stopping) return false;
  ++s.active_runs;
  return true;
}

void end_manual_run() {
  LoopState& s = state();
  {
    std::lock_guard lock(s.mutex);
    --s.active_runs;
  }
  s.cv.notify_all();
}

void wake_scheduler() {
  LoopState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (!s.running) return;
    s.wake_pending = true;
  }
  s.cv.notify_all();
}

bool is_scheduler_running() {
  std::lock_guard lock(state().mutex);
  return state().running;
}

EventSink scheduler_event_sink() {
  std::lock_guard lock(state().mutex);
  if (state().emit) return state().emit;
  return [](std::string_view, const nlohmann::ordered_json&) {};
}

std::uint64_t scheduler_reload_count() { return g_reloads.load(); }

}  // namespace tessary::scheduler
