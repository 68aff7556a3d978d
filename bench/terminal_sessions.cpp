// Terminal session throughput and responsiveness:
//   Throughput:   one session prints 200 MB; MB/s and output events/s as the event sink sees them.
//   EchoLatency:  keystroke-to-echo time (p50/p99) in one of twelve bash sessions while another
//                 thread keeps polling agent detection over all of them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "terminal/agent_detect.hpp"
#include "terminal/pty_manager.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tessary::terminal::PtyManager;

// Sessions read HOME; the benchmark must not run the machine user's start-up files.
class ScratchHome {
 public:
  // Changes HOME for the whole process, so it has to be built before any session starts. mkdtemp
  // writes the final name over the X's, which is why the pattern is a mutable string.
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessary-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", path_.c_str(), 1);
  }
  // Both benchmarks declare the home before their manager, so the manager is destroyed before the
  // folder goes. The error code keeps a failed removal from throwing out of the destructor.
  ~ScratchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

// Times one shell from the command being written until the sink receives an event other than
// output, which is taken as the session's end. Session creation is left out through manual timing.
void Throughput(benchmark::State& state) {
  ScratchHome home;
  const std::uint64_t total = 200ull * 1024 * 1024;
  for (auto _ : state) {
    // The counters are atomic because the sink updates them without the mutex; only `exited` needs
    // the lock, for the condition variable.
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> events{0};
    std::mutex mutex;
    std::condition_variable done;
    bool exited = false;
    // Declared after everything the sink captures, so it is destroyed first.
    PtyManager manager;
    manager.set_event_sink([&](std::string event, nlohmann::json payload) {
      if (event.starts_with("terminal-output:")) {
        bytes += payload.get_ref<const std::string&>().size();
        ++events;
      } else {
        std::lock_guard lock(mutex);
        exited = true;
        done.notify_all();
      }
    });
    auto info = manager.create_session("/bin/sh", std::nullopt, std::nullopt);
    if (!info) {
      state.SkipWithError(info.error().c_str());
      return;
    }
    // The command turns zero bytes into the letter `a`, then `exit` ends the shell and so releases
    // the wait below. Anything else the shell prints is counted too.
    const auto start = Clock::now();
    (void)manager.write_to_session(info->id, "head -c " + std::to_string(total) + " /dev/zero | tr '\\0' a; exit\n");
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return exited; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["MB_per_s"] = static_cast<double>(bytes.load()) / (1024.0 * 1024.0) / seconds;
    state.counters["events_per_s"] = static_cast<double>(events.load()) / seconds;
    state.counters["bytes_per_event"] = static_cast<double>(bytes.load()) / static_cast<double>(events.load());
    manager.close_session(info->id);
  }
}
BENCHMARK(Throughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Types one `x` per iteration into the first session and waits for an output event containing that
// letter, while the detector thread competes for the same manager.
void EchoLatency(benchmark::State& state) {
  ScratchHome home;
  std::mutex mutex;
  std::condition_variable echoed;
  std::string target_id;
  std::uint64_t echoes = 0;
  PtyManager manager;
  manager.set_event_sink([&](std::string event, nlohmann::json payload) {
    // Output is ignored until `target_id` is set, so an `x` in a start-up prompt doesn't count as
    // an echo.
    std::lock_guard lock(mutex);
    if (!target_id.empty() && event == "terminal-output:" + target_id &&
        payload.get_ref<const std::string&>().find('x') != std::string::npos) {
      ++echoes;
      echoed.notify_all();
    }
  });
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < PtyManager::kMaxSessions; ++i) {
    auto info = manager.create_session("/bin/bash", std::nullopt, std::nullopt);
    if (!info) {
      state.SkipWithError(info.error().c_str());
      return;
    }
    ids.push_back(info->id);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the shells reach their prompts
  {
    std::lock_guard lock(mutex);
    target_id = ids[0];
  }

  std::atomic<bool> polling{true};
  std::atomic<std::uint64_t> polls{0};
  // Reads `ids` without a lock, which works because the list no longer changes once this thread
  // runs.
  std::thread detector([&] {
    while (polling) {
      for (const auto& id : ids) benchmark::DoNotOptimize(manager.detect_agent(id));
      ++polls;
    }
  });

  std::vector<double> latencies_us;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    // The count is taken before the write, so an echo that arrives before the wait begins still
    // satisfies `echoes > before`. The mutex is released for the write because the sink needs it
    // to record the echo.
    const std::uint64_t before = echoes;
    lock.unlock();
    const auto start = Clock::now();
    (void)manager.write_to_session(ids[0], "x");
    lock.lock();
    echoed.wait(lock, [&] { return echoes > before; });
    const auto elapsed = Clock::now() - start;
    lock.unlock();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    // Ctrl-U after every 64th key keeps the input line short; it is sent after the latency was
    // recorded.
    if (latencies_us.size() % 64 == 0) (void)manager.write_to_session(ids[0], "\x15");  // clear the line
  }
  polling = false;
  detector.join();
  std::sort(latencies_us.begin(), latencies_us.end());
  // With 5000 samples, p50 takes index 2499 (0.50 * 4999, rounded down) and p99 index 4949. At
  // least one sample is needed.
  auto percentile = [&](double p) { return latencies_us[static_cast<std::size_t>(p * (latencies_us.size() - 1))]; };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["detection_sweeps"] = static_cast<double>(polls.load());
}
BENCHMARK(EchoLatency)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// One detection below a shell: a whole process-table snapshot plus the winner's folder, read from
// /proc (argument 0) or through ps and lsof (argument 1).
void DetectBelowShell(benchmark::State& state) {
  std::shared_ptr<const tessary::terminal::ProcessTable> table;
  if (state.range(0) == 0) table = std::make_shared<tessary::terminal::ProcFsProcessTable>();
  else table = std::make_shared<tessary::terminal::PsProcessTable>();
  // The parent process stands in for the shell, so the search covers whatever runs below the
  // program that launched this benchmark.
  const auto shell = static_cast<std::uint32_t>(::getppid());
  for (auto _ : state) benchmark::DoNotOptimize(tessary::terminal::detect_agent_in_children(shell, *table));
  // One more snapshot, taken after the timed loop, gives the table size to read the time against.
  state.counters["processes"] = static_cast<double>(table->snapshot().size());
}
BENCHMARK(DetectBelowShell)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
