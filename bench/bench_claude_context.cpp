// What the terminal views pay when they ask for Claude Code's context, which they do often: one
// call answered from the cached process table, one that reads the table again, and the snapshot's
// parse; and a detect_agent_versions call answered from its cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/agent_versions.hpp"
#include "commands/claude_context.hpp"
#include "commands/claude_status_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessary::commands;

constexpr const char* kSnapshot =
    R"({"session_id":"s-1","model":{"id":"claude-opus","display_name":"Opus"},"cost":{"total_cost_usd":3.75,)"
    R"("total_duration_ms":912345},"context_window":{"used_percentage":41.5,"context_window_size":200000},)"
    R"("rate_limits":{"five_hour":{"used_percentage":12.5,"resets_at":1767225600},)"
    R"("seven_day":{"utilization":64,"resets_at":"2026-01-07T00:00:00Z"}}})";

// A private status folder holding a fresh snapshot for this process, whose parent then stands
// for the shell.
struct SnapshotForThisProcess {
  SnapshotForThisProcess() {
    root = fs::temp_directory_path() / ("tessary-bench-context-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    auto folder = ensure_claude_status_folder();
    if (!folder) throw std::runtime_error(folder.error());
    std::ofstream(*folder / (std::to_string(::getpid()) + ".json")) << kSnapshot;
  }
  ~SnapshotForThisProcess() { fs::remove_all(root); }
  fs::path root;
};

void ReadContextFromCachedTable(benchmark::State& state) {
  SnapshotForThisProcess snapshot;
  const auto shell = static_cast<std::uint32_t>(::getppid());
  forget_process_table_for_tests();
  if (!read_claude_context(shell)) state.SkipWithError("no context found");
  for (auto _ : state) benchmark::DoNotOptimize(read_claude_context(shell));
}
BENCHMARK(ReadContextFromCachedTable);

void ReadContextReadingTheTable(benchmark::State& state) {
  SnapshotForThisProcess snapshot;
  const auto shell = static_cast<std::uint32_t>(::getppid());
  for (auto _ : state) {
    forget_process_table_for_tests();
    benchmark::DoNotOptimize(read_claude_context(shell));
  }
}
BENCHMARK(ReadContextReadingTheTable)->Unit(benchmark::kMicrosecond);

void ParseSnapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_context(nlohmann::json::parse(kSnapshot)));
}
BENCHMARK(ParseSnapshot);

void AgentVersionsFromCache(benchmark::State& state) {
  detect_agent_versions(true);
  for (auto _ : state) benchmark::DoNotOptimize(detect_agent_versions(false));
}
BENCHMARK(AgentVersionsFromCache);

}  // namespace
