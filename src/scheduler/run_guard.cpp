#include "scheduler/run_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tessary::scheduler {
namespace {

// The guard: waits for end of file on its input, then ends the group named by its argument.
// Only shell built-ins, so it needs no PATH and no environment.
constexpr const char* kGuardScript = "trap '' HUP INT QUIT TERM; read -r line; kill -s KILL -- \"-$1\"";

// The read end every guard gets as its input; the write end stays open (and only here) for the
// life of the process. Never closed: its closing is the signal.
int guard_pipe_read_end() {
  static const int read_end = [] {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      spdlog::error("Could not make the pipe for run guards: {}", std::strerror(errno));
      return -1;
    }
    return ends[0];
  }();
  return read_end;
}

}  // namespace

std::optional<RunGuard> RunGuard::watch(pid_t process_group) {
  const int read_end = guard_pipe_read_end();
  if (read_end < 0 || process_group <= 1) return std::nullopt;
  process::LaunchSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", kGuardScript, "tessary-run-guard", std::to_string(process_group)};
  spec.stdin_fd = read_end;
  auto guard = process::ProcessGroup::spawn(spec);
  if (!guard) {
    spdlog::warn("Could not start the guard of run group {}: {}", process_group, guard.error());
    return std::nullopt;
  }
  // The guard writes nothing worth reading.
  guard->close_output();
  return RunGuard(std::move(*guard));
}

}  // namespace tessary::scheduler
