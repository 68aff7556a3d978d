// What a plan-usage call costs while its cached answer is fresh (the page asks often): one lock
// and a copy of the usage, alone and with eight callers at once.
#include <benchmark/benchmark.h>

#include "commands/agent_usage.hpp"
#include "commands/codex_usage.hpp"
#include "commands/usage_cache.hpp"

namespace {

using tessary::commands::UsageCache;
using tessary::commands::agent_usage::ClaudeUsage;
using tessary::commands::agent_usage::UsageWindow;
using tessary::commands::codex_usage::CodexUsage;
using tessary::commands::codex_usage::CodexUsageWindow;

// Measures reading a cached usage answer with one thread and with eight. Each Usage type gets a
// single static cache, which every call refills, so each run starts from a newly stored answer.
template <typename Usage>
UsageCache<Usage>& cache_with(Usage usage) {
  static UsageCache<Usage> cache(tessary::commands::system_monotonic_clock());
  cache.store(std::move(usage));
  return cache;
}

void BM_FreshClaudeUsage(benchmark::State& state) {
  static UsageCache<ClaudeUsage>* cache = nullptr;
  // Only thread 0 fills the cache. Google Benchmark holds all threads at a barrier when the timed
  // loop begins, so the others see the pointer set; reading it before the loop would be a race.
  if (state.thread_index() == 0) {
    cache = &cache_with(ClaudeUsage{UsageWindow{12.5, "2026-12-16T15:00:00.000000+00:00"},
                                    UsageWindow{42, "2026-12-20T00:00:00.000000+00:00"}});
  }
  for (auto _ : state) {
    // The fetch callback yields nothing, so the answer can come only from the stored value.
    auto usage = cache->get([] { return std::optional<ClaudeUsage>(); });
    benchmark::DoNotOptimize(usage);
  }
}
BENCHMARK(BM_FreshClaudeUsage)->Threads(1)->Threads(8)->UseRealTime();

void BM_FreshCodexUsage(benchmark::State& state) {
  static UsageCache<CodexUsage>* cache = nullptr;
  if (state.thread_index() == 0) {
    // One window fills all three window fields.
    CodexUsageWindow window{12.5, 1800000000, 18000};
    cache = &cache_with(CodexUsage{"plus", window, window, window, false});
  }
  for (auto _ : state) {
    auto usage = cache->get([] { return std::optional<CodexUsage>(); });
    benchmark::DoNotOptimize(usage);
  }
}
BENCHMARK(BM_FreshCodexUsage)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
