// What the reader benchmarks share: peak memory and CPU time of this process, the bytes of a
// history, warming the page cache, one scan's figures as a JSON line, and child runs whose peak
// memory is their own.
#pragma once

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

// Measures reader scans from outside and inside a process. A parent calls median_scan, which
// starts its own program again through run_child, once per run, with a mode and a folder; the
// child is expected to print one JSON object with a `seconds` member, the shape print_figures
// writes. Separate processes matter because peak memory is a high-water mark that does not fall
// again within a process. The folder helpers size a history and load it into the page cache before
// timing.
extern char** environ;

namespace tessary::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Linux reports ru_maxrss in KiB, hence the single division by 1024.
inline double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// User and system time of every thread of this process so far.
inline double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An empty extension matches every regular file; otherwise the dot belongs to it, as in ".json". A
// folder that can't be opened gives 0, because the iterator then starts at its end.
inline std::uint64_t folder_bytes(const fs::path& folder, const std::string& extension) {
  std::uint64_t bytes = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (it->is_regular_file() && (extension.empty() || it->path().extension() == extension)) bytes += it->file_size();
  }
  return bytes;
}

inline std::uint64_t folder_files(const fs::path& folder, const std::string& extension) {
  std::uint64_t files = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (it->is_regular_file() && (extension.empty() || it->path().extension() == extension)) ++files;
  }
  return files;
}

// Reads every file once so each timed run starts from the page cache.
inline void warm(const fs::path& folder) {
  std::vector<char> buffer(1 << 20);
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    if (!it->is_regular_file()) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    // Data is thrown away; reading it is what fills the cache. A file that fails to open is
    // skipped.
    while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }
}

// Rates use megabytes of 10^6 bytes, while memory is in MiB: 200,000,000 bytes in 0.5 s give 400
// mb_per_s. The returned 0 can serve as the exit status.
inline int print_figures(const char* reader, std::uint64_t bytes, std::size_t sessions, double seconds, double cpu) {
  nlohmann::ordered_json out;
  out["reader"] = reader;
  out["bytes"] = bytes;
  out["sessions"] = sessions;
  out["seconds"] = seconds;
  out["mb_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
  out["cpu_seconds"] = cpu;
  out["mb_per_cpu_s"] = static_cast<double>(bytes) / 1e6 / cpu;
  out["peak_rss_mib"] = peak_rss_mib();
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

struct ChildRun {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_rss_mib = 0;
  std::string out;
};

// Runs argv with `input` on standard input, standard output captured into `out` (or discarded).
inline ChildRun run_child(const std::vector<std::string>& argv, const std::string& input, bool keep_output) {
  // Close-on-exec keeps the raw pipe ends out of the child, which gets just the duplicates made
  // below. If it inherited in[1], it would hold its own input open and not see end of file.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (keep_output) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // These pointers borrow the strings of `argv`; the null entry ends the list as exec requires.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::exit(2);
  // The parent now closes its copies of the child's ends. With out[1] still open here, the read
  // loop below would wait forever.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) std::exit(2);
  ::close(in[1]);
  ChildRun run;
  char buffer[4096];
  // Reads until the last writer closes. With discarded output nobody holds the write end, so the
  // loop ends at once.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  // wait4 reports this child's usage alone, whereas RUSAGE_CHILDREN would mix in earlier runs.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // Wall time includes process start-up and exit, unlike the `seconds` a child prints about its
  // scan.
  run.seconds = seconds_since(start);
  run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // A failed child ends the whole benchmark, so no figure comes from a broken run.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return run;
}

// The median of `count` runs of a scan mode, by its own timing.
inline nlohmann::json median_scan(const std::string& self, const std::string& mode, const fs::path& dir, int count = 5) {
  std::vector<nlohmann::json> runs;
  for (int i = 0; i < count; ++i) {
    const auto child = run_child({self, mode, dir.string()}, "", true);
    auto figures = nlohmann::json::parse(child.out);
    figures["child_peak_rss_mib"] = child.peak_rss_mib;
    runs.push_back(figures);
  }
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a["seconds"] < b["seconds"]; });
  // Picks one complete run, so its figures belong together: index 2 of 5, and for an even count
  // the upper middle, index 2 of 4. `count` must be at least 1.
  return runs[runs.size() / 2];
}

}  // namespace tessary::bench
