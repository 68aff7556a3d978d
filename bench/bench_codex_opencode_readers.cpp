// Speed and memory of the Codex CLI and OpenCode readers on synthetic histories.
//
//   bench_codex_opencode_readers                 Google Benchmark runs on a generated 128 MiB Codex
//                                                history and a 10,000-session OpenCode database
//   bench_codex_opencode_readers compare DIR [MIB]   one run side by side (generated under DIR when
//                                                missing): the Codex listing next to the Claude Code
//                                                reader's full scan of a history of the same size,
//                                                and the OpenCode listing next to the sqlite3 tool
//                                                running the same two statements; each in a child
//                                                process, so peak memory is its own
//   bench_codex_opencode_readers generate-codex DIR MIB | generate-opencode FILE SESSIONS MESSAGES
//   bench_codex_opencode_readers scan-codex DIR | scan-claude DIR | scan-opencode DIR
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/codex_cli.hpp"
#include "agent_tracker/codex_cli_rollout.hpp"
#include "agent_tracker/opencode.hpp"
#include "claude_history_generator.hpp"
#include "codex_history_generator.hpp"
#include "common/log.hpp"
#include "opencode_db_generator.hpp"
#include "reader_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace codex = tessary::agent_tracker::codex_cli;
namespace opencode = tessary::agent_tracker::opencode;
namespace cc = tessary::agent_tracker::claude_code;
using namespace tessary::bench;

// ---- Google Benchmark runs ----

struct SmallCorpus {
  fs::path root;
  fs::path codex_dir;
  fs::path opencode_dir;
  std::uint64_t rollout_bytes = 0;
  // Puts both histories under one root, so the destructor can remove them together. The rollouts
  // have to be written before their size is taken.
  SmallCorpus() {
    root = fs::temp_directory_path() / ("tessary-bench-codex-" + std::to_string(::getpid()));
    codex_dir = root / ".codex";
    opencode_dir = root / "opencode";
    tessary::bench::CodexHistoryGenerator(7).generate(codex_dir, 128ULL << 20);
    tessary::bench::generate_opencode_db(opencode_dir / "opencode.db", 10'000, 100'000, 7);
    // Taken from the files on disk instead of the requested 128 MiB, so the throughput figures
    // rest on what was really written.
    rollout_bytes = folder_bytes(codex_dir, ".jsonl");
  }
  ~SmallCorpus() { fs::remove_all(root); }
};

// Built on first use, so the one-shot modes, which never call it, generate nothing in the
// temporary folder. As a static it is destroyed at normal exit, and the folder goes with it.
SmallCorpus& small_corpus() {
  static SmallCorpus corpus;
  return corpus;
}

// The byte rate is based on the .jsonl rollouts alone; other files in the folder do not count. The
// session count is that of the last iteration.
void BM_CodexListing(benchmark::State& state) {
  const auto& c = small_corpus();
  std::size_t sessions = 0;
  for (auto _ : state) {
    auto result = codex::detect_sessions_filtered(c.codex_dir, std::nullopt);
    sessions = result->size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.rollout_bytes));
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_CodexListing)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every rollout read on one thread, with and without the raw-byte line test.
void BM_CodexRolloutTokens(benchmark::State& state) {
  // The paths are collected before the timing loop, so walking the folder is not part of the
  // figure.
  const auto& c = small_corpus();
  const bool prefilter = state.range(0) != 0;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(c.codex_dir)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  // One parser serves all files, so the buffers it has grown are used again and allocation weighs
  // little in the comparison.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& file : files) {
      benchmark::DoNotOptimize(codex::detail::read_rollout_tokens(file, parser, {.prefilter = prefilter}));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.rollout_bytes));
  state.SetLabel(prefilter ? "raw-byte test on" : "every line parsed");
}
// Argument 1 runs with the raw-byte test and 0 without it, so the difference between the two rows
// is what the test saves.
BENCHMARK(BM_CodexRolloutTokens)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reports time and memory without a byte rate, unlike the Codex listing.
void BM_OpenCodeListing(benchmark::State& state) {
  const auto& c = small_corpus();
  for (auto _ : state) benchmark::DoNotOptimize(opencode::detect_sessions_filtered(c.opencode_dir, std::nullopt));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_OpenCodeListing)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- one-shot figures, run in child processes by `compare` ----

int scan_codex(const fs::path& dir) {
  // Measured before both clocks are read, so walking the folder adds neither wall time nor CPU
  // time to the result.
  const std::uint64_t bytes = folder_bytes(dir, ".jsonl");
  // Subtracted from the later reading to leave out start-up and the folder walk: 0.2 s before and
  // 3.2 s after give 3.0 s for the listing.
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  auto sessions = codex::detect_sessions_filtered(dir, std::nullopt);
  const double seconds = seconds_since(start);
  const double cpu = cpu_seconds() - cpu_before;
  // Checked only after both clocks have been read. The comma operator prints the error and then
  // returns 1, so a failed scan prints no figures.
  if (!sessions) return std::fprintf(stderr, "%s\n", sessions.error().c_str()), 1;
  return print_figures("codex", bytes, sessions->size(), seconds, cpu);
}

// Follows the same steps as scan_codex so that the two can be compared. Only the projects folder
// is counted as input, while the reader is given its parent.
int scan_claude(const fs::path& dir) {
  const std::uint64_t bytes = folder_bytes(dir / "projects", ".jsonl");
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  auto sessions = cc::detect_sessions_limited(dir, std::nullopt);
  const double seconds = seconds_since(start);
  const double cpu = cpu_seconds() - cpu_before;
  return print_figures("claude", bytes, sessions->size(), seconds, cpu);
}

int scan_opencode(const fs::path& dir) {
  // The size of the whole database file, which need not match how much of it the listing reads.
  // The call throws if the file is missing.
  const std::uint64_t bytes = fs::file_size(dir / "opencode.db");
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  auto sessions = opencode::detect_sessions_filtered(dir, std::nullopt);
  const double seconds = seconds_since(start);
  const double cpu = cpu_seconds() - cpu_before;
  if (!sessions) return std::fprintf(stderr, "%s\n", sessions.error().c_str()), 1;
  return print_figures("opencode", bytes, sessions->size(), seconds, cpu);
}

// Generates what is missing under root, measures each reader in child processes, then prints a
// table and the ratios. Histories already there are used again whatever mib says, so a different
// size needs an empty root.
int compare(const fs::path& root, std::uint64_t mib, const std::string& self) {
  const fs::path codex_dir = root / "codex" / ".codex";
  const fs::path claude_dir = root / "claude" / ".claude";
  const fs::path opencode_dir = root / "opencode";
  // This database file stands for a complete Codex history; without it the history is generated
  // again. The other two checks look for the projects folder and for opencode.db.
  if (!fs::exists(codex_dir / "state_6.sqlite")) {
    const auto made = tessary::bench::CodexHistoryGenerator(42).generate(codex_dir, mib << 20);
    std::printf("generated Codex history: %llu threads, %llu bytes, %llu lines\n",
                static_cast<unsigned long long>(made.threads), static_cast<unsigned long long>(made.bytes),
                static_cast<unsigned long long>(made.lines));
  }
  if (!fs::exists(claude_dir / "projects")) tessary::bench::ClaudeHistoryGenerator(42).generate(claude_dir, mib << 20, false);
  if (!fs::exists(opencode_dir / "opencode.db")) {
    // The session and message counts are fixed, so mib changes the Codex and Claude Code histories
    // but not this database.
    tessary::bench::generate_opencode_db(opencode_dir / "opencode.db", 100'000, 1'000'000, 42);
  }
  // Comes after the generation, so that new files are covered as well, and before the first
  // measured run.
  warm(root);

  // Each child is this same program, started in one of the scan modes, so these words have to
  // match the ones main tests for.
  const auto codex_run = median_scan(self, "scan-codex", codex_dir);
  const auto claude_run = median_scan(self, "scan-claude", claude_dir);
  const auto opencode_run = median_scan(self, "scan-opencode", opencode_dir);
  // The same two statements the OpenCode listing runs, printed by the sqlite3 tool.
  const std::string statements =
      "SELECT id, title, cost, prompt_tokens, completion_tokens, created_at, updated_at FROM session ORDER BY rowid DESC;\n"
      "SELECT session_id, model FROM message WHERE model IS NOT NULL AND model != '' GROUP BY session_id;\n";
  std::vector<ChildRun> cli_runs;
  for (int i = 0; i < 5; ++i) {
    cli_runs.push_back(run_child({"sqlite3", "-batch", "-readonly", (opencode_dir / "opencode.db").string()}, statements, false));
  }
  // Sorted by wall time, so index 2 of the five is the median: 0.9, 0.5, 0.7, 0.6 and 0.8 s give
  // 0.7. The CPU and memory figures come from that same run and are not medians of their own.
  std::sort(cli_runs.begin(), cli_runs.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
  const ChildRun& cli = cli_runs[2];

  // The table has seven columns, and both the row lambda and the sqlite3 line below have to fill
  // or leave blank that many cells.
  std::printf("\n| run (median of 5) | input | wall s | MB/s | CPU s | MB per CPU s | peak RSS MiB |\n"
              "|---|---|---|---|---|---|---|\n");
  // Reads the figures by name from a scan's JSON, so a key renamed there has to be renamed here
  // too. Input is shown in decimal MB, so 1 GiB prints as 1074, while memory is in MiB.
  auto row = [](const char* name, const nlohmann::json& r, const char* input) {
    std::printf("| %s | %s, %.0f MB, %d sessions | %.3f | %.0f | %.2f | %.0f | %.1f |\n", name, input,
                r["bytes"].get<double>() / 1e6, r["sessions"].get<int>(), r["seconds"].get<double>(),
                r["mb_per_s"].get<double>(), r["cpu_seconds"].get<double>(), r["mb_per_cpu_s"].get<double>(),
                r["child_peak_rss_mib"].get<double>());
  };
  row("Codex listing (every thread's totals)", codex_run, "rollouts");
  row("Claude Code full scan", claude_run, "logs");
  row("OpenCode listing", opencode_run, "opencode.db");
  // The two throughput cells stay empty, as no byte rate is worked out for the tool.
  std::printf("| sqlite3 tool, same two statements | opencode.db | %.3f | | %.2f | | %.1f |\n", cli.seconds, cli.cpu_seconds,
              cli.peak_rss_mib);
  // The two comparisons run in opposite directions. The first divides throughputs, so 1200 against
  // 800 MB/s prints 1.50x and higher is better for Codex; the second divides times, so 0.3 s
  // against 0.6 s prints 0.50x and lower is better for the OpenCode listing.
  std::printf("\nCodex / Claude throughput: %.2fx wall, %.2fx per CPU second; OpenCode listing / sqlite3 tool: "
              "%.2fx wall, %.2fx CPU\n",
              codex_run["mb_per_s"].get<double>() / claude_run["mb_per_s"].get<double>(),
              codex_run["mb_per_cpu_s"].get<double>() / claude_run["mb_per_cpu_s"].get<double>(),
              opencode_run["seconds"].get<double>() / cli.seconds, opencode_run["cpu_seconds"].get<double>() / cli.cpu_seconds);
  return 0;
}

}  // namespace

// Each mode but compare needs its exact number of arguments. Anything else goes to the benchmark
// library, which rejects unknown words with exit code 1 before a corpus is generated.
int main(int argc, char** argv) {
  tessary::install_silent_logger();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate-codex" && argc == 4) {
    tessary::bench::CodexHistoryGenerator(42).generate(argv[2], std::stoull(argv[3]) << 20);
    return 0;
  }
  if (mode == "generate-opencode" && argc == 5) {
    // Sessions and messages are plain counts, unlike the MiB argument above, which is shifted into
    // bytes.
    tessary::bench::generate_opencode_db(argv[2], std::stoull(argv[3]), std::stoull(argv[4]), 42);
    return 0;
  }
  if (mode == "scan-codex" && argc == 3) return scan_codex(argv[2]);
  if (mode == "scan-claude" && argc == 3) return scan_claude(argv[2]);
  if (mode == "scan-opencode" && argc == 3) return scan_opencode(argv[2]);
  if (mode == "compare" && argc >= 3) {
    // The link gives the full path of the running program, so the children start whatever the
    // working directory or the form of argv[0]. Without a size, each generated log history is 1024
    // MiB.
    return compare(argv[2], argc > 3 ? std::stoull(argv[3]) : 1024, fs::read_symlink("/proc/self/exe").string());
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
