// The child handle of a session's shell: signals it only while it is unreaped (so a recycled pid
// is never hit), reaps it exactly once and keeps its exit code.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>

#include "common/unique_fd.hpp"

namespace tessary::terminal {

class ShellProcess {
 public:
  explicit ShellProcess(pid_t pid);
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Becomes readable when the shell exits; -1 when the kernel offers no pidfd.
  int exit_notifier() const { return pidfd_.get(); }

  // Sends `signal` to the shell alone; false once it has been reaped or when kill fails.
  bool send_signal(int signal);
  // Reaps the shell if it has exited; true when it is reaped (now or earlier).
  bool try_reap();
  // Blocks until the shell has exited and is reaped.
  void wait();
  bool reaped() const;
  // 0-255 for a normal exit, 128 + signal number for a killed shell; nothing while it runs or
  // when the status was lost (SIGCHLD ignored by the application).
  std::optional<int> exit_code() const;

 private:
  bool try_reap_locked();

  const pid_t pid_;
  UniqueFd pidfd_;
  mutable std::mutex mutex_;
  bool reaped_ = false;
  std::optional<int> exit_code_;
};

}  // namespace tessary::terminal
