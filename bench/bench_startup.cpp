// Start-up of the whole program, measured from outside: from spawning build/tessary to its first
// window being mapped and to the first page call being answered (the program reports both
// milestones on standard error when TESSARY_STARTUP_TRACE is set). Runs on a private Xvfb.
// "cold" starts with an empty data folder (database created and migrated); "warm" reuses one.
// TESSARY_BENCH_BASELINE=<another build's tessary> measures that program too, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// Static initialisation registers one benchmark per program and start mode, and the library later
// calls run() for each repetition. run() brings up the display once per process, then start_once()
// spawns the program with its standard error on a pipe and searches what arrives for the two
// milestone texts. Settings reach the child through this process's own environment: posix_spawn is
// handed environ, so each setenv must come before the spawn. Timing is manual: the first answer is
// the benchmark's figure, and window mapping is reported as a counter.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path own_program_path() {
  char self[PATH_MAX] = {};
  // readlink does not terminate what it writes; the zeroed array and the size less one keep the
  // path a valid C string.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) throw std::runtime_error("cannot find the benchmark's own path");
  // Two levels up from the benchmark's own file: build/bench/bench_startup gives build/tessary.
  return fs::path(self).parent_path().parent_path() / "tessary";
}

// One Xvfb for the whole benchmark program, ended with it.
void ensure_display() {
  static bool started = false;
  if (started) return;
  started = true;
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = ::getpid();
  if (::fork() == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, no death signal would come, so a changed
    // parent id ends the child here.
    if (::getppid() != parent) ::_exit(1);
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes its display number and a newline once it is ready, so this read also waits for the
  // server. With the parent's write end closed, it stops at end of file if Xvfb cannot start.
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  ::setenv("TESSARY_STARTUP_TRACE", "1", 1);
  // No session bus: the program runs as a lone instance and nothing is auto-launched.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessary-bench", 1);
}

struct Milestones {
  double window_mapped_ms = 0;
  double first_answer_ms = 0;
};

Milestones start_once(const fs::path& program_file, const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  int err[2];
  // Close-on-exec keeps both original ends out of the started program; the copy placed on
  // descriptor 2 does not inherit the flag.
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const std::string program = program_file.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const auto started = Clock::now();
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);

  Milestones milestones;
  // Everything read is kept, since a milestone text may be split between two reads.
  std::string output;
  const auto deadline = started + std::chrono::seconds(30);
  while (milestones.first_answer_ms == 0 && Clock::now() < deadline) {
    pollfd poll_fd{err[0], POLLIN, 0};
    // The 100 ms limit lets the loop look at the deadline even while the program prints nothing.
    if (::poll(&poll_fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    const double now_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // Zero means not seen yet, so only the first sighting sets the time. Two milestones arriving
    // in one read get the same time.
    if (milestones.window_mapped_ms == 0 && output.find("tessary-startup: window-mapped") != std::string::npos) {
      milestones.window_mapped_ms = now_ms;
    }
    if (output.find("tessary-startup: first-answer") != std::string::npos) milestones.first_answer_ms = now_ms;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(err[0]);
  // Checked after the child has been ended and reaped, so a start without an answer leaves no
  // process behind.
  if (milestones.first_answer_ms == 0) throw std::runtime_error("the program reported no answered call: " + output);
  return milestones;
}

void run(benchmark::State& state, const fs::path& program, bool cold) {
  ensure_display();
  const fs::path root = fs::temp_directory_path() / ("tessary-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  double mapped_total = 0;
  int runs = 0;
  for (auto _ : state) {
    const fs::path home = cold ? root / ("cold-" + std::to_string(runs)) : root / "warm";
    fs::create_directories(home);
    const Milestones milestones = start_once(program, home);
    // The library takes seconds: 850 ms is passed as 0.85.
    state.SetIterationTime(milestones.first_answer_ms / 1000.0);
    mapped_total += milestones.window_mapped_ms;
    ++runs;
  }
  state.counters["window_mapped_ms"] = mapped_total / runs;
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void register_for(const fs::path& program, const std::string& suffix) {
  for (const bool cold : {true, false}) {
    const std::string name = std::string("BM_StartupToFirstAnswer_") + (cold ? "Cold" : "Warm") + suffix;
    // Captured by value, because the benchmark runs long after register_for() has returned.
    benchmark::RegisterBenchmark(name.c_str(), [program, cold](benchmark::State& state) { run(state, program, cold); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(7)
        ->ReportAggregatesOnly(true);
  }
}

// The initialiser is run for its effect: it registers the benchmarks before main starts, and the
// value itself is not read.
[[maybe_unused]] const bool registered = [] {
  register_for(own_program_path(), "");
  if (const char* baseline = std::getenv("TESSARY_BENCH_BASELINE"); baseline != nullptr && *baseline != '\0') {
    register_for(fs::absolute(baseline), "_Baseline");
  }
  return true;
}();

}  // namespace
