// Next-run computation for expressions that make the search work: year end, leap day, rare
// combinations of day of month AND day of week, and one with no occurrence at all (searched to
// the end of 2100).
#include <benchmark/benchmark.h>

#include "common/cron_expression.hpp"

namespace {

constexpr std::int64_t kNow = 1715335333000;  // 2024-05-10T10:02:13Z

struct Case {
  const char* expression;
  const char* zone;
};

constexpr Case kCases[] = {
    {"59 59 23 31 12 * *", "Europe/Berlin"},  // year end
    {"0 0 0 29 2 * *", "America/New_York"},   // leap day
    {"0 0 0 29 2 2 *", "UTC"},                // leap day on a Monday: 2044
    {"0 0 9 13 * 6 *", "Asia/Tokyo"},         // Friday the 13th
    {"0 0 12 1 1 1 *", "UTC"},                // New Year on a Sunday
    {"0 0 0 31 2 * *", "UTC"},                // never: searched to 2100
    {"*/5 * * * * * *", "Australia/Sydney"},  // every five seconds
};

void BM_ComputeNextRun(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(std::string(c.expression) + " @ " + c.zone);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tessary::cron::compute_next_run_after(c.expression, c.zone, kNow));
  }
}
BENCHMARK(BM_ComputeNextRun)->DenseRange(0, std::size(kCases) - 1);

void BM_NextAfterParsed(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(std::string(c.expression) + " @ " + c.zone);
  auto parsed = tessary::cron::CronExpression::parse(c.expression);
  for (auto _ : state) benchmark::DoNotOptimize(parsed->next_after(kNow, c.zone));
}
BENCHMARK(BM_NextAfterParsed)->DenseRange(0, std::size(kCases) - 1);

}  // namespace
