// Run-engine throughput on a command that prints 1 GB, with the process's peak memory: the engine
// keeps a bounded prefix of each stream, so the peak must not grow with the output. One variant
// prints no line feeds (lines are cut at 64 KiB), the other 100-byte lines (several lines per event).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "db/connection.hpp"
#include "scheduler/run_engine.hpp"

namespace {

using tessary::scheduler::ScheduledCommand;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

ScheduledCommand& schedule_row() {
  static ScheduledCommand schedule = [] {
    char dir_template[] = "/tmp/tessary-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(dir_template);
    if (!tessary::db::init_database_at(dir / "tessary.db")) std::abort();
    ScheduledCommand s;
    s.id = "sched-bench";
    s.name = "bench";
    s.timeout_mode = tessary::scheduler::TimeoutMode::kNone;
    auto db = tessary::db::lock_database();
    auto insert = db->prepare(
        "INSERT INTO scheduled_commands (id, name, command, cron_expression, created_at, updated_at) "
        "VALUES ('sched-bench', 'bench', '', '* * * * *', 0, 0)");
    (void)insert->run();
    setenv("SHELL", "/bin/sh", 1);
    return s;
  }();
  return schedule;
}

void run_printing(benchmark::State& state, const std::string& command) {
  auto schedule = schedule_row();
  schedule.command = command;
  std::atomic<std::int64_t> lines{0};
  std::atomic<std::int64_t> events{0};
  auto sink = [&](std::string_view event, const nlohmann::ordered_json& payload) {
    if (event != "schedule-output") return;
    // An event carries one or more lines, joined by line feeds.
    const auto& text = payload["line"].get_ref<const std::string&>();
    lines.fetch_add(1 + std::count(text.begin(), text.end(), '\n'), std::memory_order_relaxed);
    events.fetch_add(1, std::memory_order_relaxed);
  };
  const long before = peak_rss_kib();
  for (auto _ : state) {
    auto run = tessary::scheduler::execute_schedule(schedule, sink, "manual", 1);
    if (!run || run->status != "success") state.SkipWithError("run failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["lines"] = static_cast<double>(lines.load()) / static_cast<double>(state.iterations());
  state.counters["events"] = static_cast<double>(events.load()) / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}

void BM_OutputWithoutLineFeeds(benchmark::State& state) {
  run_printing(state, "head -c " + std::to_string(state.range(0)) + " /dev/zero");
}
BENCHMARK(BM_OutputWithoutLineFeeds)->Arg(10 << 20)->Arg(1 << 30)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OutputInLines(benchmark::State& state) {
  run_printing(state, "yes 'a line of scheduled output, ninety-nine bytes long, as a chatty build or test would print it' "
                      "| head -c " + std::to_string(state.range(0)));
}
BENCHMARK(BM_OutputInLines)->Arg(10 << 20)->Arg(1 << 30)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
