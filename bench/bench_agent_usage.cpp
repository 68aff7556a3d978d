// Speed and memory of the usage summary and the merged session list across agents, through the
// router as a page asks for them.
//
//   bench_agent_usage                         Google Benchmark runs on a generated 128 MiB Claude
//                                             Code history: the summary cold (caches off) and warm
//   bench_agent_usage summary HOME            get_agent_usage_summary on HOME's histories: a cold
//                                             call, a warm re-scan, and a re-scan after appending
//                                             one line to the newest Claude Code log (the line is
//                                             cut off again afterwards); prints figures as JSON
//   bench_agent_usage generate-all HOME MIB   Claude Code and Codex CLI histories of MIB each and an
//                                             OpenCode database (Copilot CLI and Gemini CLI histories
//                                             come from bench_copilot_gemini_readers generate-*)
//   bench_agent_usage agents HOME             each reader's cold scan on its own, then the merged list
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "agent_tracker/agent_readers.hpp"
#include "agent_tracker/aggregation.hpp"
#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "app/router.hpp"
#include "app/runtime.hpp"
#include "claude_history_generator.hpp"
#include "codex_history_generator.hpp"
#include "commands/agent_tracker.hpp"
#include "common/log.hpp"
#include "opencode_db_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace tracker = tessary::agent_tracker;
using Clock = std::chrono::steady_clock;
using OJson = nlohmann::ordered_json;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The router with the session commands, as the application binds them.
struct CommandRouter {
  tessary::app::Runtime runtime;
  tessary::app::Router router{runtime};
  CommandRouter() { tessary::commands::bind_agent_tracker_commands(router); }

  // The reply text a page would receive.
  std::string call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    std::promise<std::string> answer;
    router.dispatch_text(name, args, {}, [&](bool ok, std::string text) {
      answer.set_value(ok ? std::move(text) : "error: " + text);
    });
    return answer.get_future().get();
  }
};

struct Timed {
  double seconds = 0;
  std::uint64_t files_read = 0;
  std::string answer;
};

Timed timed_summary(CommandRouter& commands) {
  const auto misses = tracker::summary_cache_counts().misses;
  const auto started = Clock::now();
  Timed out;
  out.answer = commands.call("get_agent_usage_summary");
  out.seconds = seconds_since(started);
  out.files_read = tracker::summary_cache_counts().misses - misses;
  return out;
}

// Appends one assistant line to the log and returns the log's size before it.
std::uintmax_t append_line(const fs::path& log) {
  const auto size = fs::file_size(log);
  std::ofstream(log, std::ios::app)
      << R"({"type":"assistant","sessionId":"bench-append","timestamp":"2025-09-01T10:00:00Z","requestId":"r-bench",)"
         R"("message":{"id":"m-bench","role":"assistant","model":"claude-sonnet-4-5","content":[],)"
         R"("usage":{"input_tokens":1,"output_tokens":1}}})"
      << "\n";
  return size;
}

int summary(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  CommandRouter commands;
  const Timed cold = timed_summary(commands);
  const double cold_rss = peak_rss_mib();
  const Timed warm = timed_summary(commands);
  const auto logs = tracker::claude_code::find_session_files(home / ".claude", 1);
  Timed appended;
  if (!logs.empty()) {
    const auto size = append_line(logs[0]);
    appended = timed_summary(commands);
    fs::resize_file(logs[0], size);
  }
  const OJson stats = OJson::parse(cold.answer);
  OJson out;
  out["sessions"] = stats["totalSessions"];
  out["cold_seconds"] = cold.seconds;
  out["cold_files_read"] = cold.files_read;
  out["cold_peak_rss_mib"] = cold_rss;
  out["warm_seconds"] = warm.seconds;
  out["warm_files_read"] = warm.files_read;
  out["appended_seconds"] = appended.seconds;
  out["appended_files_read"] = appended.files_read;
  out["peak_rss_mib"] = peak_rss_mib();
  out["answer_bytes"] = cold.answer.size();
  out["inputTokens"] = stats["totalInputTokens"];
  out["outputTokens"] = stats["totalOutputTokens"];
  out["cacheReadTokens"] = stats["totalCacheReadTokens"];
  out["warm_answer_same"] = warm.answer == cold.answer;
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}

int generate_all(const fs::path& home, std::uint64_t mib) {
  tessary::bench::ClaudeHistoryGenerator(42).generate(home / ".claude", mib << 20, false);
  tessary::bench::CodexHistoryGenerator(7).generate(home / ".codex", mib << 20);
  fs::create_directories(home / ".local" / "share" / "opencode");
  tessary::bench::generate_opencode_db(home / ".local" / "share" / "opencode" / "opencode.db", 10'000, 100'000, 7);
  std::printf("generated under %s\n", home.c_str());
  return 0;
}

int agents(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  OJson out = OJson::array();
  for (const tracker::AgentReader& reader : tracker::agent_readers()) {
    const fs::path base = reader.base_path();
    if (!tracker::path_exists(base)) continue;
    tracker::clear_summary_caches();
    const auto started = Clock::now();
    auto sessions = reader.scan(base, std::nullopt, std::nullopt);
    const double cold = seconds_since(started);
    const auto misses = tracker::summary_cache_counts().misses;
    const auto again = Clock::now();
    (void)reader.scan(base, std::nullopt, std::nullopt);
    const double warm = seconds_since(again);
    out.push_back({{"agent", reader.agent_type},
                   {"sessions", sessions ? sessions->size() : 0},
                   {"cold_seconds", cold},
                   {"warm_seconds", warm},
                   {"warm_files_read", tracker::summary_cache_counts().misses - misses},
                   {"error", sessions ? "" : sessions.error()}});
  }
  tracker::clear_summary_caches();
  CommandRouter commands;
  const auto started = Clock::now();
  const std::string list = commands.call("scan_agent_sessions");
  const double merged = seconds_since(started);
  const auto again = Clock::now();
  (void)commands.call("scan_agent_sessions");
  out.push_back({{"agent", "all (scan_agent_sessions)"},
                 {"sessions", OJson::parse(list).size()},
                 {"cold_seconds", merged},
                 {"warm_seconds", seconds_since(again)},
                 {"reply_bytes", list.size()},
                 {"peak_rss_mib", peak_rss_mib()}});
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}

// ---- Google Benchmark runs on a small generated history ----

struct Corpus {
  fs::path home;
  Corpus() {
    home = fs::temp_directory_path() / ("tessary-bench-usage-" + std::to_string(::getpid()));
    tessary::bench::ClaudeHistoryGenerator(42).generate(home / ".claude", 128ULL << 20, false);
    ::setenv("HOME", home.c_str(), 1);
  }
  ~Corpus() { fs::remove_all(home); }
};

Corpus& corpus() {
  static Corpus made;
  return made;
}

void BM_UsageSummary(benchmark::State& state) {
  corpus();
  const bool cached = state.range(0) != 0;
  tracker::set_summary_caches_enabled(cached);
  CommandRouter commands;
  (void)commands.call("get_agent_usage_summary");
  for (auto _ : state) benchmark::DoNotOptimize(commands.call("get_agent_usage_summary"));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  tracker::set_summary_caches_enabled(true);
}
BENCHMARK(BM_UsageSummary)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tessary::install_silent_logger();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "summary" && argc == 3) return summary(argv[2]);
  if (mode == "generate-all" && argc == 4) return generate_all(argv[2], std::stoull(argv[3]));
  if (mode == "agents" && argc == 3) return agents(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
