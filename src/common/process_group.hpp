// Child processes of both programs: every spawn happens here. A child leads a new process
// group, reads /dev/null (or a descriptor the caller hands over), writes into close-on-exec pipes,
// starts with default signal dispositions and an empty signal mask, and inherits no other
// descriptor. An exec (or chdir) failure comes back as the system's error text.
//
// The leader's exit is observed without reaping it: while a ProcessGroup is alive and not reaped,
// its pid (and so its group id) cannot be reused, so signalling the group is always safe.
// What to do with the output (lines, events, limits) is left to the callers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace tessary::process {

struct ExitStatus {
  bool exited_normally = false;  // false: ended by a signal
  int code = 0;                  // exit code when exited_normally
  int signal = 0;                // the signal otherwise

  bool succeeded() const { return exited_normally && code == 0; }
  std::optional<int> exit_code() const { return exited_normally ? std::optional<int>(code) : std::nullopt; }
};

// Children started together can be held before their programs start: each one, once it leads its
// group with its descriptors and folder in place, counts itself in and waits until the caller
// releases all of them at once. So a burst of children all exist (and can be recorded) before
// any of them competes for the processors with its program.
class ExecHold {
 public:
  explicit ExecHold(int expected) : expected_(expected) {}
  ExecHold(const ExecHold&) = delete;
  ExecHold& operator=(const ExecHold&) = delete;
  ~ExecHold() { release(); }

  // One expected child will not come (its start was given up): counted like an arrival.
  void count_out();
  // Waits until every expected child has arrived or been counted out, at most `limit`.
  void wait_for_all(std::chrono::milliseconds limit);
  // Lets every held child (and every later one) go on to its program.
  void release();

  // For the children (between fork and exec): count in, then wait for the release.
  void arrive_from_child();
  void wait_in_child();

 private:
  const int expected_;
  int arrived_ = 0;   // futex word
  int released_ = 0;  // futex word
};

// One child's place in a hold: the child writes its pid here once it waits (0: it failed before,
// or has not come yet).
struct HoldSeat {
  ExecHold* hold = nullptr;
  int pid = 0;  // read with held_pid()
  int held_pid() const { return __atomic_load_n(&pid, __ATOMIC_ACQUIRE); }
};

struct LaunchSpec {
  std::string program;                   // a path, or a name looked up on the PATH of `environment`
  std::vector<std::string> args;         // argv[1..]; argv[0] is `program`
  std::vector<std::string> environment;  // the child's complete environment, "NAME=value"
  std::string working_directory;         // empty: the parent's
  // The child's standard input: -1 for /dev/null, else a descriptor of the caller's, which stays
  // the caller's to close (the child gets its own copy).
  int stdin_fd = -1;
  // Held before exec in this seat's hold until it is released (none: the program starts at once).
  // A start given up before the child exists counts the seat out.
  HoldSeat* hold_seat = nullptr;
};

enum class OutputStream { out, err };

// The environment of this process as "NAME=value" entries.
std::vector<std::string> current_environment();
// Replaces (or adds) NAME in an environment list.
void set_environment_value(std::vector<std::string>& environment, std::string_view name, std::string_view value);

class ProcessGroup {
 public:
  // Starts the child. The error is the system's text for the failing step ("No such file or
  // directory" for a missing program or working directory). A held child returns once released
  // and started (or failed).
  static Result<ProcessGroup> spawn(const LaunchSpec& spec);

  ProcessGroup(ProcessGroup&& other) noexcept;
  ProcessGroup& operator=(ProcessGroup&&) = delete;
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  // Not reaped yet: SIGKILL to the group, then reap the leader.
  ~ProcessGroup();

  pid_t pid() const { return pid_; }  // also the process-group id

  // Waits up to `max_wait` for output or the leader's exit, reads at most `chunk_bytes` from each
  // ready pipe and hands every non-empty chunk to `on_chunk`. A pipe at end of file (or failing
  // to read) is closed. Records the exit status when the leader has ended.
  void pump(std::chrono::milliseconds max_wait, std::size_t chunk_bytes,
            const std::function<void(OutputStream, std::string_view)>& on_chunk);

  bool output_open() const { return out_.valid() || err_.valid(); }
  const std::optional<ExitStatus>& exit_status() const { return exit_; }
  // Looks (without blocking or reaping) whether the leader has ended.
  const std::optional<ExitStatus>& check_exit();

  // Stops reading: closes both pipes.
  void close_output();
  // killpg; ignored once reaped or when the group has gone.
  void signal_group(int signal_number) const;
  // Waits for the leader and releases its pid. After this no signal is sent through this handle.
  ExitStatus reap();
  bool reaped() const { return reaped_; }

 private:
  ProcessGroup() = default;
  pid_t pid_ = -1;
  UniqueFd out_;
  UniqueFd err_;
  UniqueFd exit_fd_;  // pidfd: readable once the leader has exited (absent on old kernels)
  std::optional<ExitStatus> exit_;
  std::string read_buffer_;
  bool reaped_ = false;
};

// What a child wrote, kept to a bound, and how it ended.
struct CapturedRun {
  enum class Ending { exited, timed_out };
  Ending ending = Ending::exited;
  ExitStatus status;  // meaningful when exited
  std::string out;    // raw bytes, at most keep_bytes
  std::string err;
  bool out_overflowed = false;  // more than keep_bytes arrived (and was drained)
  bool err_overflowed = false;
  std::size_t out_dropped = 0;  // bytes drained past keep_bytes
  std::size_t err_dropped = 0;
};

// How long the pipes are read after the leader has exited: a background grandchild may keep
// them open for ever.
inline constexpr std::chrono::milliseconds kPipeGraceAfterExit{2000};

// Runs a spawned group to its end: reads both pipes (keeping the first `keep_bytes` of each and
// draining the rest), waits for the leader at most `time_limit` (none: no limit), then reads the
// pipes for at most kPipeGraceAfterExit. On the limit the whole group is killed. The leader is
// left unreaped (its status is known), so the caller can first stop whatever else might signal the
// group and then call reap().
CapturedRun capture_to_end(ProcessGroup& group, std::optional<std::chrono::milliseconds> time_limit,
                           std::size_t keep_bytes);

}  // namespace tessary::process
