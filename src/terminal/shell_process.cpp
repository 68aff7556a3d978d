/*
 * Guards signalling and reaping of one child with a single mutex and reaped_, because the kernel
 * may reuse a pid once it has been waited for. wait() sleeps in waitid without the lock, so
 * send_signal still works meanwhile, and WNOWAIT leaves the status for try_reap to collect.
 */
#include "terminal/shell_process.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::terminal {
namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

ShellProcess::ShellProcess(pid_t pid) : pid_(pid), pidfd_(open_pidfd(pid)) {}

bool ShellProcess::send_signal(int signal) {
  std::lock_guard lock(mutex_);
  if (reaped_) return false;
  return ::kill(pid_, signal) == 0;
}

bool ShellProcess::try_reap() {
  std::lock_guard lock(mutex_);
  return try_reap_locked();
}

bool ShellProcess::try_reap_locked() {
  if (reaped_) return true;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return false;
  // An error such as ECHILD also ends up here; it counts as reaped and leaves exit_code_ empty.
  reaped_ = true;
  if (result == pid_) {
    // A shell killed by SIGKILL (9) gives 128 + 9 = 137.
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) exit_code_ = 128 + WTERMSIG(status);
  }
  return true;
}

void ShellProcess::wait() {
  while (!try_reap()) {
    // Wait without reaping, so that reaping stays under the mutex with the signal senders.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno != EINTR) {
      std::lock_guard lock(mutex_);
      if (!try_reap_locked()) reaped_ = true;  // ECHILD: the status is gone, nothing left to wait for
    }
  }
}

bool ShellProcess::reaped() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

std::optional<int> ShellProcess::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace tessary::terminal
