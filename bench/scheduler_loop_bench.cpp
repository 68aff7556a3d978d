// The scheduler loop with 100 enabled schedules: how long after its due time a run's process has
// started ("schedule-started"), as minimum, median, p99 and maximum over ten rounds of 100 runs due at
// once (with the process's CPU time per round), and the CPU the loop uses over a minute when
// nothing is due.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/scheduler.hpp"
#include "common/clock.hpp"
#include "db/connection.hpp"
#include "scheduler/scheduler_loop.hpp"

namespace {

void open_database() {
  static bool done = [] {
    char dir_template[] = "/tmp/tessary-loop-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(dir_template);
    if (!tessary::db::init_database_at(dir / "tessary.db")) std::abort();
    setenv("SHELL", "/bin/sh", 1);
    return true;
  }();
  (void)done;
}

void replace_schedules(const std::string& cron) {
  {
    auto db = tessary::db::lock_database();
    (void)db->exec("DELETE FROM scheduled_commands");
  }
  for (int i = 0; i < 100; ++i) {
    tessary::models::CreateScheduleInput input;
    input.name = "bench " + std::to_string(i);
    input.command = "true";
    input.cron_expression = cron;
    input.timezone = "UTC";
    if (!tessary::commands::create_schedule(input)) std::abort();
  }
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::int64_t count_run_since(std::int64_t instant) {
  auto db = tessary::db::lock_database();
  auto statement = db->prepare("SELECT count(*) FROM scheduled_commands WHERE last_run_at >= ?1");
  if (!statement) std::abort();
  statement->bind_all(instant);
  auto stepped = statement->step();
  return stepped && *stepped ? statement->column_int(0) : 0;
}

// Rounds in which all 100 schedules fall due at the same known instant (their next_run_at set to
// it while the loop runs, `lead_ms` ahead): the delay of a start is the time from that instant to
// its "schedule-started" event, so a late start is never folded back into an early one. A round
// ends when every run has been recorded. The first round's worst delay is also reported alone:
// it is the one that meets a loop without threads made ahead.
void due_to_started(benchmark::State& state, std::int64_t lead_ms) {
  open_database();
  replace_schedules("0 0 1 1 *");  // never due by itself within the bench
  constexpr int kRounds = 10;
  constexpr std::size_t kSchedules = 100;
  std::mutex mutex;
  std::condition_variable all_executed;
  std::int64_t due = 0;
  std::size_t executed = 0;
  std::vector<std::int64_t> delays;
  std::int64_t first_round_max = 0;
  double cpu = 0;
  for (auto _ : state) {
    tessary::scheduler::start_scheduler([&](std::string_view event, const nlohmann::ordered_json&) {
      const std::int64_t now = tessary::now_ms();
      std::lock_guard lock(mutex);
      if (event == "schedule-started") delays.push_back(now - due);
      if (event == "schedule-executed" && ++executed == kSchedules) all_executed.notify_all();
    });
    const double before = cpu_seconds();
    for (int round = 0; round < kRounds; ++round) {
      {
        std::lock_guard lock(mutex);
        due = tessary::now_ms() + lead_ms;
        executed = 0;
      }
      {
        auto db = tessary::db::lock_database();
        auto statement = db->prepare("UPDATE scheduled_commands SET next_run_at = ?1");
        if (!statement) std::abort();
        statement->bind_all(due);
        if (!statement->run()) std::abort();
      }
      tessary::scheduler::wake_scheduler();
      std::unique_lock lock(mutex);
      if (!all_executed.wait_for(lock, std::chrono::seconds(30), [&] { return executed == kSchedules; })) {
        state.SkipWithError("runs did not finish within 30 s");
        break;
      }
      if (round == 0) first_round_max = *std::max_element(delays.begin(), delays.end());
      lock.unlock();
      // The run threads write each schedule's next run after its execution: wait for all of
      // them, or a late one would move the next round's due time away.
      while (count_run_since(due) < static_cast<std::int64_t>(kSchedules)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    cpu = cpu_seconds() - before;
    tessary::scheduler::stop_scheduler();
  }
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) {
    state.SkipWithError("no run started");
    return;
  }
  state.counters["runs"] = static_cast<double>(delays.size());
  state.counters["min_ms"] = static_cast<double>(delays.front());
  state.counters["median_ms"] = static_cast<double>(delays[delays.size() / 2]);
  state.counters["p99_ms"] = static_cast<double>(delays[std::min(delays.size() - 1, delays.size() * 99 / 100)]);
  state.counters["max_ms"] = static_cast<double>(delays.back());
  state.counters["first_round_max_ms"] = static_cast<double>(first_round_max);
  state.counters["cpu_ms_per_round"] = cpu * 1000.0 / kRounds;
}

// Half a second between the update and the due instant: a tight lead.
void BM_DueToStarted_100Schedules(benchmark::State& state) { due_to_started(state, 500); }
BENCHMARK(BM_DueToStarted_100Schedules)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Five seconds: cron times have minute resolution, so a real schedule's next due instant is
// known well ahead; this is the lead the loop usually has to make its threads.
void BM_DueToStarted_100Schedules_Lead5s(benchmark::State& state) { due_to_started(state, 5000); }
BENCHMARK(BM_DueToStarted_100Schedules_Lead5s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdleLoopCpu_OneMinute(benchmark::State& state) {
  open_database();
  replace_schedules("0 0 1 1 *");  // enabled, nothing due within the minute
  for (auto _ : state) {
    tessary::scheduler::start_scheduler({});
    const double before = cpu_seconds();
    const auto reloads = tessary::scheduler::scheduler_reload_count();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    state.counters["cpu_ms_per_minute"] = (cpu_seconds() - before) * 1000.0;
    state.counters["reloads"] = static_cast<double>(tessary::scheduler::scheduler_reload_count() - reloads);
    tessary::scheduler::stop_scheduler();
  }
}
BENCHMARK(BM_IdleLoopCpu_OneMinute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
