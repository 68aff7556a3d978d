/*
 * Starts a program as the leader of a new session on its own pseudo-terminal and hands back the
 * master side with the child's process. The terminal is opened and the program path resolved
 * first, so the forked child has only system calls left to make. A close-on-exec pipe tells the
 * parent the outcome: end of file means exec succeeded, an errno value means the child failed.
 * Errors carry the stage they arose in, which the session manager turns into its message.
 */
#include "terminal/pty_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tessary::terminal {
namespace {

std::unexpected<PtySpawnError> open_error(int error) {
  return std::unexpected(PtySpawnError{PtySpawnStage::open_pty, std::strerror(error)});
}

std::unexpected<PtySpawnError> spawn_error(const std::string& program, int error) {
  std::string text = fmt::format("'{}': {}", program, std::strerror(error));
  return std::unexpected(PtySpawnError{PtySpawnStage::spawn, std::move(text)});
}

bool is_executable_file(const std::string& path) {
  // The regular-file test matters because a searchable directory also passes X_OK; stat follows
  // symbolic links, so a link to a program counts.
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string join_path(const std::string& dir, const std::string& name) { return fmt::format("{}/{}", dir, name); }

std::string environment_value(const std::vector<std::string>& environment, const std::string& name) {
  // The "=" is part of the prefix, so a lookup of PATH does not match an entry such as
  // PATH_INFO=x.
  const std::string prefix = fmt::format("{}=", name);
  for (const auto& entry : environment) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return {};
}

// A bare name is looked up in the start directory first, then on the session's PATH; a name with
// a slash is used as it stands (relative to the start directory).
std::expected<std::string, int> resolve_program(const PtySpawnRequest& request) {
  const std::string& program = request.program;
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) {
    const std::string path = program.front() == '/' ? program : join_path(request.directory, program);
    if (::access(path.c_str(), F_OK) != 0) return std::unexpected(errno);
    if (!is_executable_file(path)) return std::unexpected(EACCES);
    // Returned unjoined even when relative: the child changes to the start directory before exec,
    // so the name then resolves to the file checked here.
    return program;
  }
  if (is_executable_file(join_path(request.directory, program))) return join_path(request.directory, program);
  const std::string path_list = environment_value(request.environment, "PATH");
  std::size_t start = 0;
  // "<=" lets an empty last entry count, and empty entries mean the current directory:
  // "/usr/bin::/bin" gives /usr/bin, "." and /bin, and "/bin:" gives /bin and ".".
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    const std::string dir = end > start ? path_list.substr(start, end - start) : std::string(".");
    const std::string candidate = join_path(dir, program);
    if (is_executable_file(candidate)) return dir.front() == '/' ? candidate : join_path(request.directory, candidate);
    start = end + 1;
  }
  return std::unexpected(ENOENT);
}

struct PtyPair {
  UniqueFd master;
  UniqueFd slave;
};

std::expected<PtyPair, int> open_pty_pair(std::uint16_t rows, std::uint16_t cols) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return std::unexpected(errno);
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return std::unexpected(errno);
  // Opens the slave straight from the master descriptor; where this ioctl fails, the slave is
  // opened by its path name instead.
  UniqueFd slave(::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) {
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) return std::unexpected(errno);
    slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid()) return std::unexpected(errno);
  }
  struct winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return std::unexpected(errno);
  int flags = ::fcntl(master.get(), F_GETFL);
  // PtySession's read and write loops stop on EAGAIN, so a blocking master would stall them. The
  // slave is a separate open file and stays blocking for the shell.
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
  return PtyPair{std::move(master), std::move(slave)};
}

void close_descriptors_from(int first, int keep) {
#ifdef SYS_close_range
  // Closes the ranges on both sides of `keep`: with first 3 and keep 7, that is 3 to 6, then 8
  // upward.
  if (keep > first) ::syscall(SYS_close_range, first, keep - 1, 0);
  if (::syscall(SYS_close_range, keep + 1, ~0U, 0) == 0) return;
#endif
  long limit = ::sysconf(_SC_OPEN_MAX);
  // An unknown or huge limit is cut to 65536 to bound the loop.
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = first; fd < limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// After fork: async-signal-safe calls only. Reports errno over `report_fd` when exec fails.
[[noreturn]] void exec_child(int slave, int report_fd, const char* path, char* const* argv, char* const* envp,
                             const char* directory) {
  // Exec resets caught signals by itself but leaves ignored ones ignored, so the shell would
  // inherit those.
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  // The parent blocked all signals before fork and a mask survives exec. It is cleared only after
  // the handlers are reset, so no inherited handler can run in the child.
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  int error = 0;
  // Only a session leader can acquire a controlling terminal, so setsid comes first.
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) error = errno;
  if (error == 0) {
    for (int target = 0; target < 3; ++target) {
      if (::dup2(slave, target) < 0) error = errno;
    }
  }
  if (error == 0) {
    if (slave > 2) ::close(slave);
    close_descriptors_from(3, report_fd);
    if (::chdir(directory) != 0 && ::chdir("/") != 0) error = errno;
  }
  if (error == 0) {
    ::execve(path, argv, envp);
    error = errno;
  }
  // An int is small enough for a pipe to take whole, so the parent reads all of it or nothing.
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::expected<SpawnedPty, PtySpawnError> spawn_in_pty(const PtySpawnRequest& request) {
  auto pair = open_pty_pair(request.rows, request.cols);
  if (!pair) return open_error(pair.error());

  auto path = resolve_program(request);
  if (!path) return spawn_error(request.program, path.error());

  // Everything the child needs is built before fork.
  std::vector<char*> argv;
  // These pointers borrow the request's strings, so the request must stay unchanged until the
  // fork.
  for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return spawn_error(request.program, errno);
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(pair->slave.get(), report_write.get(), path->c_str(), argv.data(), envp.data(),
               request.directory.c_str());
  }
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return spawn_error(request.program, fork_error);

  // While the parent held its own write end, the read below would never see end of file after a
  // successful exec.
  report_write.reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    // Reaps the failed child here, since no ShellProcess will be made for it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return spawn_error(request.program, child_error);
  }
  return SpawnedPty{std::move(pair->master), std::make_unique<ShellProcess>(pid)};
}

}  // namespace tessary::terminal
