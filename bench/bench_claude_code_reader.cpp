// Speed and memory of the Claude Code reader on a synthetic history: the full scan (every
// session's totals, logs read in parallel), one very large log, and one session's enrichment.
//
//   bench_claude_code_reader                      Google Benchmark runs on a generated 256 MiB
//                                                 history (or on $TESSARY_BENCH_CLAUDE_DIR)
//   bench_claude_code_reader generate DIR MIB [single]   writes a history into DIR/projects
//   bench_claude_code_reader scan DIR             one full scan; prints figures and totals as JSON
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "agent_tracker/claude_code.hpp"
#include "claude_history_generator.hpp"
#include "common/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace cc = tessary::agent_tracker::claude_code;

// Linux reports ru_maxrss in KiB, so 524288 becomes 512 MiB. It is the high-water mark of the
// whole process and never falls, so a benchmark that runs later also reports the peak of those
// before it.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The history the benchmarks share, with totals gathered once. owned is true only for a folder
// generated here, and main deletes the folder only then, so a history named by the environment
// variable is left in place.
struct Corpus {
  fs::path claude_dir;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  fs::path largest;
  bool owned = false;
};

// Built on the first call and kept until exit. The benchmarks call it before their timing loops,
// so generating and listing the history is not measured.
Corpus& corpus() {
  static Corpus instance = [] {
    Corpus c;
    // A variable that is set but empty counts as unset and leads to a generated history.
    if (const char* dir = std::getenv("TESSARY_BENCH_CLAUDE_DIR"); dir != nullptr && *dir != '\0') {
      c.claude_dir = dir;
    } else {
      // The process id in the name keeps runs at the same time from writing into one folder.
      c.claude_dir = fs::temp_directory_path() / ("tessary-bench-claude-" + std::to_string(::getpid()));
      tessary::bench::ClaudeHistoryGenerator(42).generate(c.claude_dir, 256ULL << 20, false);
      c.owned = true;
    }
    std::uint64_t largest_size = 0;
    for (const auto& file : cc::find_session_files(c.claude_dir, std::nullopt)) {
      const auto size = fs::file_size(file);
      c.bytes += size;
      ++c.files;
      // On equal sizes the first file found stays. A log has to hold at least one byte to be
      // chosen, so the two largest-log benchmarks need a history with a non-empty log.
      if (size > largest_size) {
        largest_size = size;
        c.largest = file;
      }
    }
    return c;
  }();
  return instance;
}

void BM_FullScan(benchmark::State& state) {
  const Corpus& c = corpus();
  std::size_t sessions = 0;
  for (auto _ : state) {
    auto result = cc::detect_sessions_limited(c.claude_dir, std::nullopt);
    sessions = result->size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  // This counter flag multiplies the value by the iterations and divides by the elapsed time: 1000
  // files over 10 iterations in 5 s give 2000 files per second.
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(c.files), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// The logs are read in parallel, so wall time is the figure that counts; the main thread's CPU
// time would leave out the work of other threads.
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the totals of a single log, without the listing and the spread over files that the full
// scan includes.
void BM_LargestLogSummary(benchmark::State& state) {
  const Corpus& c = corpus();
  const auto size = fs::file_size(c.largest);
  for (auto _ : state) benchmark::DoNotOptimize(cc::parse_session_summary(c.largest));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_LargestLogSummary)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the three enrichment steps one after another on the same log, as one figure.
void BM_LargestLogEnrichment(benchmark::State& state) {
  const Corpus& c = corpus();
  const auto size = fs::file_size(c.largest);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cc::compute_tool_usage(c.largest));
    benchmark::DoNotOptimize(cc::compute_impact(c.largest));
    benchmark::DoNotOptimize(cc::build_timeline(c.largest, {}));
  }
  // Times three because each of the three calls is given the whole log: a 100 MiB log counts as
  // 300 MiB per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 3));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_LargestLogEnrichment)->Unit(benchmark::kMillisecond)->UseRealTime();

// Converts MiB to bytes by the shift, so 256 becomes 268435456. The seed is the same as for the
// benchmark corpus.
int generate(const fs::path& dir, std::uint64_t mib, bool single) {
  const auto started = std::chrono::steady_clock::now();
  const auto made = tessary::bench::ClaudeHistoryGenerator(42).generate(dir, mib << 20, single);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("generated %llu files, %llu bytes, %llu lines in %.1f s\n", static_cast<unsigned long long>(made.files),
              static_cast<unsigned long long>(made.bytes), static_cast<unsigned long long>(made.lines), seconds);
  return 0;
}

// Lists the files and adds up their sizes before the clock starts, so that only the scan itself is
// timed. The token and message totals let two runs be compared for equal results as well as for
// speed.
int scan(const fs::path& dir) {
  std::uint64_t bytes = 0;
  const auto files = cc::find_session_files(dir, std::nullopt);
  for (const auto& file : files) bytes += fs::file_size(file);
  const auto started = std::chrono::steady_clock::now();
  auto sessions = cc::detect_sessions_limited(dir, std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  nlohmann::ordered_json out;
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_creation = 0, messages = 0;
  for (const auto& session : *sessions) {
    input += session.total_input_tokens;
    output += session.total_output_tokens;
    cache_read += session.total_cache_read_tokens;
    cache_creation += session.total_cache_creation_tokens;
    messages += session.message_count;
  }
  out["files"] = files.size();
  out["bytes"] = bytes;
  out["sessions"] = sessions->size();
  out["messages"] = messages;
  out["seconds"] = seconds;
  // Binary units: 2 GiB read in 4 s prints 0.5.
  out["gib_per_s"] = static_cast<double>(bytes) / (1 << 30) / seconds;
  out["files_per_s"] = static_cast<double>(files.size()) / seconds;
  out["peak_rss_mib"] = peak_rss_mib();
  out["inputTokens"] = input;
  out["outputTokens"] = output;
  out["cacheCreationTokens"] = cache_creation;
  out["cacheReadTokens"] = cache_read;
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}

}  // namespace

// The modes are tested before the benchmark library sees the arguments, because it would reject
// them as unrecognized. A mode word with the wrong number of arguments matches no branch and ends
// there too, with exit code 1.
int main(int argc, char** argv) {
  tessary::install_silent_logger();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc >= 4) {
    return generate(argv[2], std::stoull(argv[3]), argc > 4 && std::string(argv[4]) == "single");
  }
  if (mode == "scan" && argc == 3) return scan(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Has to wait until the benchmarks have run, since they read this folder. Corpus has no
  // destructor that would remove it.
  if (corpus().owned) fs::remove_all(corpus().claude_dir);
  return 0;
}
