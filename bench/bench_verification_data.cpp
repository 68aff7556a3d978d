// Speed and memory of condensing a Claude Code session log for the verifier: one generated log of
// 256 MiB (or $TESSARY_BENCH_CLAUDE_LOG), streamed line by line into the newest 120000 bytes of
// user texts and tool names. Peak RSS shows that memory stays bounded by the longest line, not
// by the log.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "agent_tracker/claude_code.hpp"
#include "claude_history_generator.hpp"
#include "commands/spec_verification/verification_data.hpp"

namespace {

namespace fs = std::filesystem;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The generated log's folder, removed when the program ends.
struct GeneratedLog {
  fs::path dir;
  fs::path file;
  ~GeneratedLog() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};

const fs::path& log_file() {
  static const GeneratedLog log = [] {
    GeneratedLog made;
    if (const char* given = std::getenv("TESSARY_BENCH_CLAUDE_LOG"); given != nullptr && *given != '\0') {
      made.file = given;
      return made;
    }
    made.dir = fs::temp_directory_path() / ("tessary-bench-verify-" + std::to_string(::getpid()));
    tessary::bench::ClaudeHistoryGenerator(7).generate(made.dir, 256ULL << 20, true);
    made.file = tessary::agent_tracker::claude_code::find_session_files(made.dir, 1).front();
    return made;
  }();
  return log.file;
}

void BM_ConversationSummary(benchmark::State& state) {
  const fs::path& file = log_file();
  const double rss_before = peak_rss_mib();
  std::size_t summary_bytes = 0;
  for (auto _ : state) {
    auto summary = tessary::commands::specs::build_conversation_summary(file);
    summary_bytes = summary ? summary->text.size() : 0;
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
  state.counters["log_MiB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
  state.counters["summary_bytes"] = static_cast<double>(summary_bytes);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_growth_MiB"] = peak_rss_mib() - rss_before;
}
BENCHMARK(BM_ConversationSummary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
