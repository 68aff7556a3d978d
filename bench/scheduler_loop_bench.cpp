// The scheduler loop with 100 enabled schedules: how long after its due time a run's process has
// started ("schedule-started"), as median and p99 over every run of a few seconds, and the CPU
// the loop uses over a minute when nothing is due.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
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

// Every schedule falls due on each even second; the delay of a start is its distance from that
// second.
void BM_DueToStarted_100Schedules(benchmark::State& state) {
  open_database();
  replace_schedules("*/2 * * * * *");
  std::mutex mutex;
  std::vector<std::int64_t> delays;
  for (auto _ : state) {
    tessary::scheduler::start_scheduler([&](std::string_view event, const nlohmann::ordered_json&) {
      if (event != "schedule-started") return;
      const std::int64_t now = tessary::now_ms();
      std::lock_guard lock(mutex);
      delays.push_back(now % 2000);
    });
    std::this_thread::sleep_for(std::chrono::seconds(9));
    tessary::scheduler::stop_scheduler();
  }
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) {
    state.SkipWithError("no run started");
    return;
  }
  state.counters["runs"] = static_cast<double>(delays.size());
  state.counters["median_ms"] = static_cast<double>(delays[delays.size() / 2]);
  state.counters["p99_ms"] = static_cast<double>(delays[std::min(delays.size() - 1, delays.size() * 99 / 100)]);
}
BENCHMARK(BM_DueToStarted_100Schedules)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
