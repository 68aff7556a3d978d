// get_git_status through the router beside one plain `git --no-optional-locks status
// --porcelain=v1 -u` (neither refreshes the index) on the same generated repository: 100,000
// tracked files in 100 folders, 1,000 of them changed. The repository is made once per run in a
// temporary folder (TESSARY_BENCH_GIT_FILES sets another file count) and removed afterwards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/router.hpp"
#include "common/process_group.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

process::CapturedRun run(std::vector<std::string> args, const std::string& input_file = {}) {
  if (!input_file.empty()) {  // the file on standard input, through a shell
    std::vector<std::string> wrapped{"sh", "-c", "\"$0\" \"$@\" < '" + input_file + "'"};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    args = std::move(wrapped);
  }
  process::LaunchSpec spec{args[0], {args.begin() + 1, args.end()}, process::current_environment(), {}};
  auto group = process::ProcessGroup::spawn(spec);
  if (!group) throw std::runtime_error("spawn " + args[0] + ": " + group.error());
  auto captured = process::capture_to_end(*group, std::nullopt, 64u << 20);
  group->reap();
  return captured;
}

void run_checked(const std::vector<std::string>& args, const std::string& input_file = {}) {
  auto captured = run(args, input_file);
  if (!captured.status.succeeded()) throw std::runtime_error(args.back() + " failed: " + captured.err);
}

class GeneratedRepository {
 public:
  GeneratedRepository() {
    const char* count_text = std::getenv("TESSARY_BENCH_GIT_FILES");
    const int files = count_text ? std::atoi(count_text) : 100'000;
    root_ = fs::temp_directory_path() / ("tessary-bench-git-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    const std::string repo = path();
    run_checked({"git", "init", "-q", "-b", "main", repo});
    // One commit of every file, written by fast-import in one process.
    const fs::path stream_file = root_.string() + ".stream";
    {
      std::ofstream stream(stream_file, std::ios::binary);
      stream << "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n";
      for (int i = 0; i < files; ++i) {
        const std::string content = "file " + std::to_string(i) + "\nsecond line\n";
        stream << "M 100644 inline dir" << i / 1000 << "/file" << i << ".txt\ndata " << content.size() << "\n"
               << content << "\n";
      }
    }
    run_checked({"git", "-C", repo, "fast-import", "--quiet"}, stream_file.string());
    fs::remove(stream_file);
    run_checked({"git", "-C", repo, "reset", "-q", "--hard"});
    // Past the racy window, then one ordinary status to store fresh stat data in the index.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    run_checked({"git", "-C", repo, "status", "--porcelain"});
    for (int i = 0; i < files; i += files / 1000) {
      std::ofstream(root_ / ("dir" + std::to_string(i / 1000)) / ("file" + std::to_string(i) + ".txt"),
                    std::ios::app)
          << "changed\n";
    }
  }
  ~GeneratedRepository() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string path() const { return root_.string(); }

 private:
  fs::path root_;
};

GeneratedRepository& repository() {
  static GeneratedRepository repo;
  return repo;
}

void BM_GetGitStatusThroughRouter(benchmark::State& state) {
  const std::string repo = repository().path();
  app::Runtime runtime(2, 1);
  app::Router router(runtime);
  app::bind_all_commands(router);
  const app::Json args{{"path", repo}};
  std::size_t files = 0;
  for (auto _ : state) {
    auto reply = router.call("get_git_status", args);
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      return;
    }
    files = (*reply)["files"].size();
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_GetGitStatusThroughRouter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_PlainGitStatus(benchmark::State& state) {
  const std::string repo = repository().path();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto captured = run({"git", "-C", repo, "--no-optional-locks", "status", "--porcelain=v1", "-u"});
    bytes = captured.out.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PlainGitStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace tessary
