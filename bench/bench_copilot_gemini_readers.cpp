// Speed and memory of the Copilot CLI and Gemini CLI readers on synthetic histories.
//
//   bench_copilot_gemini_readers                  Google Benchmark runs on a small generated
//                                                 Copilot history (200 sessions, 50 MB) and Gemini
//                                                 history (200 chats)
//   bench_copilot_gemini_readers compare DIR       one run side by side (generated under DIR when
//                                                 missing): the Copilot listing (2,000 sessions,
//                                                 ~500 MB) and the Gemini listing (2,000 chats over
//                                                 the three forms) next to the Claude Code reader's
//                                                 full scan of a 1 GiB history, each in a child
//                                                 process, and get_copilot_usage through the router
//   bench_copilot_gemini_readers generate-copilot DIR | generate-gemini DIR
//   bench_copilot_gemini_readers scan-copilot DIR | scan-gemini DIR | scan-claude DIR | usage HOME
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/copilot_cli.hpp"
#include "agent_tracker/copilot_cli_events.hpp"
#include "agent_tracker/gemini_cli.hpp"
#include "agent_tracker/json_prune.hpp"
#include "app/router.hpp"
#include "app/runtime.hpp"
#include "claude_history_generator.hpp"
#include "commands/copilot_usage.hpp"
#include "common/log.hpp"
#include "copilot_history_generator.hpp"
#include "gemini_history_generator.hpp"
#include "reader_bench_support.hpp"

namespace {

using namespace tessary::bench;
namespace copilot = tessary::agent_tracker::copilot_cli;
namespace gemini = tessary::agent_tracker::gemini_cli;
namespace cc = tessary::agent_tracker::claude_code;

// Times the history readers in two ways from one program. Without a known mode, main hands its
// arguments to Google Benchmark, whose runs share one small corpus that is generated on first use.
// With a mode, main does a single job and returns its exit code. The compare mode is the parent of
// the others: it fills in absent histories, starts this same executable again with scan-copilot,
// scan-gemini, scan-claude and usage, and prints a table from the JSON figures that come back.
// Mode names and JSON keys must therefore agree on both sides.
constexpr std::uint64_t kCopilotSessions = 2000;
// 500 MiB is 524,288,000 bytes, which over 2,000 sessions is 262,144 bytes each. The small corpus
// asks for 50 MiB over 200 sessions, the same mean, so the two differ in scale and not in session
// size.
constexpr std::uint64_t kCopilotBytes = 500ULL << 20;
constexpr std::uint64_t kGeminiChats = 2000;
constexpr std::uint64_t kGeminiChatBytes = 64 << 10;

// ---- Google Benchmark runs ----

struct SmallCorpus {
  fs::path root;
  fs::path copilot_dir;
  fs::path gemini_dir;
  // The generators' own byte totals, kept so that a benchmark can report throughput without
  // walking the folders again.
  std::uint64_t copilot_bytes = 0;
  std::uint64_t gemini_bytes = 0;
  SmallCorpus() {
    // The process id keeps two benches running at the same time out of each other's folder, which
    // matters because the destructor deletes the whole root.
    root = fs::temp_directory_path() / ("tessary-bench-copilot-" + std::to_string(::getpid()));
    copilot_dir = root / ".copilot";
    gemini_dir = root / ".gemini";
    // The seed is fixed, so successive runs ask for the same history. The compare and generate
    // modes use another seed, 42.
    copilot_bytes = CopilotHistoryGenerator(7).generate(copilot_dir, 200, 50ULL << 20).bytes;
    gemini_bytes = GeminiHistoryGenerator(7).generate(gemini_dir, 200, kGeminiChatBytes).bytes;
  }
  // Both histories lie under root, so one call removes them. The only instance is a function-local
  // static, so this runs at normal process exit.
  ~SmallCorpus() { fs::remove_all(root); }
};

// Generated by the first benchmark that asks, so the child modes never pay for it. Callers must
// fetch it before their timed loop, or the generation would be counted in the first iteration.
SmallCorpus& small_corpus() {
  static SmallCorpus corpus;
  return corpus;
}

void BM_CopilotListing(benchmark::State& state) {
  const auto& c = small_corpus();
  for (auto _ : state) benchmark::DoNotOptimize(copilot::detect_sessions_filtered(c.copilot_dir, std::nullopt));
  // Each iteration is credited with the full generated size, so a reader that skips part of a file
  // shows a higher rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.copilot_bytes));
  // The peak belongs to the whole process and never falls, so it also covers corpus generation and
  // whatever benchmarks ran earlier. Only the child processes of compare give a reader its own
  // figure.
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_CopilotListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopilotMonthlyUsage(benchmark::State& state) {
  const auto& c = small_corpus();
  // Taken once, before the loop, so that every iteration asks about the same moment, in
  // milliseconds since the epoch.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (auto _ : state) benchmark::DoNotOptimize(copilot::get_monthly_usage(c.copilot_dir, now));
}
BENCHMARK(BM_CopilotMonthlyUsage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every events file summarised on one thread, with and without the raw-byte line test.
void BM_CopilotEventsSummary(benchmark::State& state) {
  const auto& c = small_corpus();
  // The argument registered below: 1 turns the raw-byte test on, 0 turns it off so that every line
  // goes through the parser.
  const bool prefilter = state.range(0) != 0;
  // The paths are collected ahead of the loop, which keeps the directory walk out of the measured
  // time.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(c.copilot_dir)) {
    if (entry.path().filename() == "events.jsonl") files.push_back(entry.path());
  }
  // One parser serves all files and iterations, so its buffers are grown once and then reused. It
  // must not be shared between threads.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& file : files) {
      benchmark::DoNotOptimize(copilot::detail::summarize_events(file, parser, copilot::detail::SummaryScope::kFull,
                                                                 {.prefilter = prefilter}));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.copilot_bytes));
  state.SetLabel(prefilter ? "raw-byte test on" : "every line parsed");
}
BENCHMARK(BM_CopilotEventsSummary)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GeminiListing(benchmark::State& state) {
  const auto& c = small_corpus();
  for (auto _ : state) benchmark::DoNotOptimize(gemini::detect_sessions_filtered(c.gemini_dir, std::nullopt));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.gemini_bytes));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_GeminiListing)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pruning pass alone over chats of the small Gemini history, held in memory: what a
// listing keeps of a chat (its messages' roles, times, tokens and prompt heads).
void BM_GeminiChatPruning(benchmark::State& state) {
  using tessary::agent_tracker::json_prune::Member;
  using tessary::agent_tracker::json_prune::Shape;
  // The shapes point at one another, and a constexpr pointer needs a target with static storage.
  // So each one is static and is declared after the shapes it refers to; building runs from the
  // innermost shape out to kChatShape.
  static constexpr Shape kHead{.text_chars = 201};
  static constexpr Member kText[] = {{"text", &kHead}};
  static constexpr Shape kPart{kText};
  // Sets members, elements and a text limit together, so that one shape serves content written as
  // an object, as a list of parts or as a plain string.
  static constexpr Shape kContent{.members = kText, .elements = &kPart, .text_chars = 201};
  static constexpr Member kCounts[] = {{"input"}, {"output"}, {"cached"}};
  static constexpr Shape kTokens{kCounts};
  static constexpr Member kEntry[] = {{"type"}, {"id"}, {"model"}, {"timestamp"}, {"tokens", &kTokens}, {"content", &kContent}};
  static constexpr Shape kMessage{kEntry};
  static constexpr Shape kMessages{{}, &kMessage};
  static constexpr Member kChat[] = {{"kind"}, {"summary"}, {"sessionId"}, {"messages", &kMessages}};
  static constexpr Shape kChatShape{kChat};
  // A few chats, as a listing's reader holds one file at a time in its cache-warm buffer.
  std::vector<std::string> texts;
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(small_corpus().gemini_dir / "tmp")) {
    // Keeps the chats that are single .json documents. Chats with another extension are passed
    // over, and so is logs.json, which shares the extension.
    if (entry.path().extension() != ".json" || entry.path().filename() == "logs.json") continue;
    // Directory order is unspecified, so which four chats are taken depends on the file system.
    if (texts.size() == 4) break;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Counted before the padding is added, so that the reported rate covers JSON text alone.
    bytes += text.size();
    // simdjson may read past the end of its input, so spare zero bytes must follow the text. They
    // are not part of the document: the view handed to prune subtracts the same amount again.
    text.append(simdjson::SIMDJSON_PADDING, '\0');
    texts.push_back(std::move(text));
  }
  // Declared outside the loop so that its capacity carries over from chat to chat, and the timing
  // is of pruning rather than of allocation.
  std::string out;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      const auto size = tessary::agent_tracker::json_prune::prune(
          std::string_view(text.data(), text.size() - simdjson::SIMDJSON_PADDING), kChatShape, out, 0);
      // A declined chat marks the run as failed, so that giving up early can't pass for a fast
      // result.
      if (!size) state.SkipWithError("a chat was declined");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GeminiChatPruning)->Unit(benchmark::kMillisecond);

// ---- one-shot figures, run in child processes by `compare` ----

template <typename Scan>
int scan(const char* reader, std::uint64_t bytes, Scan&& run) {
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  auto sessions = run();
  const double seconds = seconds_since(start);
  const double cpu = cpu_seconds() - cpu_before;
  // The comma operator prints the message first and then yields 1, the exit code that main passes
  // on.
  if (!sessions) return std::fprintf(stderr, "%s\n", sessions.error().c_str()), 1;
  return print_figures(reader, bytes, sessions->size(), seconds, cpu);
}

// get_copilot_usage through the router with HOME at `home`: the first call (every session read,
// its wall ms and CPU seconds) and the median of 11 calls (later ones answer unchanged sessions
// from the cache), in ms, and the CPU seconds of all 11.
int usage(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  tessary::app::Runtime runtime(2, 2);
  tessary::app::Router router(runtime);
  tessary::commands::copilot_usage::bind_copilot_usage_commands(router);
  std::vector<double> ms;
  std::string answer;
  const double cpu_before = cpu_seconds();
  double first_cpu = 0;
  for (int i = 0; i < 11; ++i) {
    const auto start = Clock::now();
    auto reply = router.call("get_copilot_usage");
    ms.push_back(seconds_since(start) * 1000);
    // Read right after the first reply, before it is dumped, so the figure excludes writing the
    // text. The total for 11 calls does include the dumps, although the wall times do not.
    if (i == 0) first_cpu = cpu_seconds() - cpu_before;
    if (!reply) return std::fprintf(stderr, "%s\n", reply.error().c_str()), 1;
    answer = reply->dump();
  }
  const double cpu = cpu_seconds() - cpu_before;
  // Saved before the sort below, which loses the order of the calls.
  const double first = ms.front();
  std::sort(ms.begin(), ms.end());
  nlohmann::ordered_json out;
  out["first_ms"] = first;
  out["first_cpu_seconds"] = first_cpu;
  // Of 11 sorted values, index 5 is the sixth, with five on either side. An even number of calls
  // would pick the upper of the two middle values.
  out["median_ms"] = ms[ms.size() / 2];
  out["cpu_seconds_11_calls"] = cpu;
  out["min_ms"] = ms.front();
  // The reply goes in as a string of JSON text, not as a nested object, and compare reads it back
  // as a string.
  out["answer"] = answer;
  out["peak_rss_mib"] = peak_rss_mib();
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

double load_average() {
  double load = 0;
  // getloadavg returns how many samples it filled in. Anything but 1 gives -1, which the report
  // then prints as the load.
  return ::getloadavg(&load, 1) == 1 ? load : -1;
}

// Returns 0 once the report is printed. The self argument is the path of this executable, used to
// start the children.
int compare(const fs::path& root, const std::string& self) {
  const fs::path copilot_home = root / "copilot";
  const fs::path copilot_dir = copilot_home / ".copilot";
  const fs::path gemini_dir = root / "gemini" / ".gemini";
  const fs::path claude_dir = root / "claude" / ".claude";
  // Only the folder's existence is checked. After a change to the sizes, the seed or a generator,
  // delete DIR, or the old history is measured again.
  if (!fs::exists(copilot_dir / "session-state")) {
    const auto made = CopilotHistoryGenerator(42).generate(copilot_dir, kCopilotSessions, kCopilotBytes);
    std::printf("generated Copilot history: %llu sessions (%llu this month), %llu bytes of events\n",
                static_cast<unsigned long long>(made.sessions), static_cast<unsigned long long>(made.this_month),
                static_cast<unsigned long long>(made.bytes));
  }
  if (!fs::exists(gemini_dir / "tmp")) {
    const auto made = GeminiHistoryGenerator(42).generate(gemini_dir, kGeminiChats, kGeminiChatBytes);
    std::printf("generated Gemini history: %llu chats, %llu bytes\n", static_cast<unsigned long long>(made.chats),
                static_cast<unsigned long long>(made.bytes));
  }
  if (!fs::exists(claude_dir / "projects")) ClaudeHistoryGenerator(42).generate(claude_dir, 1ULL << 30, false);
  // Must come after generation and before the first scan, or the first reader would pay for disk
  // reads that later ones are spared.
  warm(root);

  const auto copilot_run = median_scan(self, "scan-copilot", copilot_dir, 3);
  const auto gemini_run = median_scan(self, "scan-gemini", gemini_dir, 3);
  const auto claude_run = median_scan(self, "scan-claude", claude_dir, 3);
  // Gets copilot_home because the usage mode sets HOME to its argument, while the scan above takes
  // the .copilot folder directly.
  const auto usage_child = run_child({self, "usage", copilot_home.string()}, "", true);
  // The child's standard output has to be one JSON document and nothing else, since parse throws
  // on other text.
  const auto usage_run = nlohmann::json::parse(usage_child.out);

  // Every run starts in a fresh process (no summary cache) over files already in the page cache.
  // The histories differ in how their bytes are spread over files, and a file costs its opening
  // and reading whatever its size: the CPU per file is shown next to the CPU per byte.
  std::printf("\nEvery run in a fresh child process (summary caches empty) over a warm page cache (each file read once "
              "before); load average %.1f.\n", load_average());
  std::printf("\n| run (median of 3, child process each) | input | files, mean KB | wall s | MB/s | CPU s | MB per CPU s |"
              " CPU us per file | peak RSS MiB |\n|---|---|---|---|---|---|---|---|---|\n");
  // Units are decimal: 524,288,000 bytes print as 524 MB, and over 2,000 files as a mean of 262
  // KB. With 0.5 CPU seconds, the same files cost 250 us each. A count of zero files prints 0 in
  // both per-file columns instead of dividing by it.
  auto row = [](const char* name, const nlohmann::json& r, const char* input, std::uint64_t files) {
    const double bytes = r["bytes"].get<double>();
    const double cpu = r["cpu_seconds"].get<double>();
    std::printf("| %s | %.0f MB, %d %s | %llu, %.0f | %.3f | %.0f | %.2f | %.0f | %.0f | %.1f |\n", name, bytes / 1e6,
                r["sessions"].get<int>(), input, static_cast<unsigned long long>(files),
                files > 0 ? bytes / 1e3 / static_cast<double>(files) : 0.0, r["seconds"].get<double>(),
                r["mb_per_s"].get<double>(), cpu, r["mb_per_cpu_s"].get<double>(),
                files > 0 ? cpu * 1e6 / static_cast<double>(files) : 0.0, r["child_peak_rss_mib"].get<double>());
  };
  row("Copilot CLI listing", copilot_run, "sessions", folder_files(copilot_dir, ".jsonl"));
  // Uses the same folder and empty suffix as the scan-gemini mode does for its byte total, so that
  // the mean file size divides like by like.
  row("Gemini CLI listing", gemini_run, "sessions", folder_files(gemini_dir / "tmp", ""));
  row("Claude Code full scan", claude_run, "sessions", folder_files(claude_dir / "projects", ".jsonl"));
  std::printf("\nget_copilot_usage through the router (a quarter of the sessions this month): first call %.1f ms "
              "(%.3f CPU s), median %.1f ms, fastest %.1f ms of 11 calls (%.2f CPU s in all), peak RSS %.1f MiB; answer %s\n",
              usage_run["first_ms"].get<double>(), usage_run["first_cpu_seconds"].get<double>(),
              usage_run["median_ms"].get<double>(), usage_run["min_ms"].get<double>(),
              usage_run["cpu_seconds_11_calls"].get<double>(), usage_child.peak_rss_mib,
              usage_run["answer"].get<std::string>().c_str());
  // Each ratio has Claude below the line, so a value above 1 means the other reader is faster:
  // 3,000 MB/s against 2,000 prints as 1.50x.
  std::printf("Copilot / Claude throughput: %.2fx wall, %.2fx per CPU second; Gemini / Claude: %.2fx wall, %.2fx per CPU "
              "second\n",
              copilot_run["mb_per_s"].get<double>() / claude_run["mb_per_s"].get<double>(),
              copilot_run["mb_per_cpu_s"].get<double>() / claude_run["mb_per_cpu_s"].get<double>(),
              gemini_run["mb_per_s"].get<double>() / claude_run["mb_per_s"].get<double>(),
              gemini_run["mb_per_cpu_s"].get<double>() / claude_run["mb_per_cpu_s"].get<double>());
  return 0;
}

}  // namespace

// A mode counts only with exactly one argument after it. Anything else falls through to Google
// Benchmark, so compare without DIR is reported there as an unrecognised argument and returns 1.
int main(int argc, char** argv) {
  tessary::install_silent_logger();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate-copilot" && argc == 3) {
    // Same seed and sizes as compare, so a history made here under DIR/copilot/.copilot can stand
    // in for the one compare would generate.
    CopilotHistoryGenerator(42).generate(argv[2], kCopilotSessions, kCopilotBytes);
    return 0;
  }
  if (mode == "generate-gemini" && argc == 3) {
    GeminiHistoryGenerator(42).generate(argv[2], kGeminiChats, kGeminiChatBytes);
    return 0;
  }
  if (mode == "scan-copilot" && argc == 3) {
    return scan("copilot", folder_bytes(argv[2], ".jsonl"),
                [&] { return copilot::detect_sessions_filtered(argv[2], std::nullopt); });
  }
  if (mode == "scan-gemini" && argc == 3) {
    return scan("gemini", folder_bytes(fs::path(argv[2]) / "tmp", ""),
                [&] { return gemini::detect_sessions_filtered(argv[2], std::nullopt); });
  }
  if (mode == "scan-claude" && argc == 3) {
    return scan("claude", folder_bytes(fs::path(argv[2]) / "projects", ".jsonl"),
                [&] { return cc::detect_sessions_limited(argv[2], std::nullopt); });
  }
  if (mode == "usage" && argc == 3) return usage(argv[2]);
  // On Linux this link names the running executable, so the children start correctly whatever the
  // working directory or argv[0].
  if (mode == "compare" && argc == 3) return compare(argv[2], fs::read_symlink("/proc/self/exe").string());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
