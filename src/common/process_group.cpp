#include "common/process_group.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace tessary::process {
namespace {

std::string_view value_of(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && std::string_view(entry).starts_with(name)) {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return {};
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path to exec: as given when it holds a slash, else the first executable match on PATH.
Result<std::string> resolve_program(const LaunchSpec& spec) {
  if (spec.program.empty()) return fail(std::strerror(ENOENT));
  if (spec.program.find('/') != std::string::npos) return spec.program;
  std::string_view path = value_of(spec.environment, "PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + spec.program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return fail(std::strerror(ENOENT));
}

// What the child does between vfork and exec, all prepared by the parent: the child runs on the
// parent's memory and stack until it execs, so it only makes system calls (no allocation, no
// lock) and reports a failure through `error`, which the parent reads once it resumes.
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_directory = nullptr;  // null: the parent's
  int input = -1;
  int output = -1;
  int errors = -1;
  unsigned int highest_fd = 0;  // closed one by one from 3 when close_range is missing
  const sigset_t* mask = nullptr;  // the child's mask once its handlers are at their defaults
  HoldSeat* seat = nullptr;        // held before exec when set
  pid_t parent = 0;                // this process, for a held child to see that it died
  bool arrived = false;            // the child counted itself into the seat's hold
  int error = 0;
};

long futex(int* word, int operation, int value, const timespec* timeout) {
  return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

[[noreturn]] __attribute__((noinline)) void run_child(ChildPlan* plan) {
  // Every signal to its default (ignored ones too) before anything is unblocked: a handler of the
  // parent must never run on the parent's memory in here. The raw call also reaches the signals
  // the C library keeps for itself.
  struct kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
  } default_action{SIG_DFL, 0, nullptr, 0};
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) {
      ::syscall(SYS_rt_sigaction, number, &default_action, nullptr, sizeof(std::uint64_t));
    }
  }
  auto fail_with = [plan](int error) {
    plan->error = error;
    if (plan->seat != nullptr && !plan->arrived) plan->seat->hold->arrive_from_child();
    ::_exit(127);
  };
  if (::setpgid(0, 0) != 0) fail_with(errno);
  if (::dup2(plan->input, 0) < 0 || ::dup2(plan->output, 1) < 0 || ::dup2(plan->errors, 2) < 0) fail_with(errno);
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (unsigned int fd = 3; fd <= plan->highest_fd; ++fd) ::close(static_cast<int>(fd));
  }
  if (plan->working_directory != nullptr && ::chdir(plan->working_directory) != 0) fail_with(errno);
  if (plan->seat != nullptr) {
    // A held child waits on this process's memory: if this process dies before the release, nobody
    // would ever wake it, and it would keep that memory forever. It dies with its parent until it
    // is released (checked once more after the request, in case the parent died before it).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan->parent) ::_exit(127);
    __atomic_store_n(&plan->seat->pid, static_cast<int>(::syscall(SYS_getpid)), __ATOMIC_RELEASE);
    plan->arrived = true;
    plan->seat->hold->arrive_from_child();
    plan->seat->hold->wait_in_child();
    ::prctl(PR_SET_PDEATHSIG, 0);  // the program itself outlives us like any other run
  }
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, plan->mask, nullptr, sizeof(std::uint64_t));
  ::execve(plan->path, plan->argv, plan->envp);
  fail_with(errno);
  __builtin_unreachable();
}

ExitStatus status_from_siginfo(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.exited_normally = true;
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

ExitStatus status_from_wait(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited_normally = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

}  // namespace

void ExecHold::count_out() {
  __atomic_add_fetch(&arrived_, 1, __ATOMIC_SEQ_CST);
  futex(&arrived_, FUTEX_WAKE, 1, nullptr);
}

void ExecHold::arrive_from_child() { count_out(); }

void ExecHold::wait_for_all(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int seen = __atomic_load_n(&arrived_, __ATOMIC_ACQUIRE);
    if (seen >= expected_) return;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    futex(&arrived_, FUTEX_WAIT, seen, &timeout);
  }
}

void ExecHold::release() {
  if (__atomic_exchange_n(&released_, 1, __ATOMIC_ACQ_REL) == 0) futex(&released_, FUTEX_WAKE, INT32_MAX, nullptr);
}

void ExecHold::wait_in_child() {
  while (__atomic_load_n(&released_, __ATOMIC_ACQUIRE) == 0) futex(&released_, FUTEX_WAIT, 0, nullptr);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

void set_environment_value(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& existing : environment) {
    if (existing.size() > name.size() && existing[name.size()] == '=' && std::string_view(existing).starts_with(name)) {
      existing = std::move(entry);
      return;
    }
  }
  environment.push_back(std::move(entry));
}

Result<ProcessGroup> ProcessGroup::spawn(const LaunchSpec& spec) {
  // Until a child exists, every way out counts the seat out: its hold must not wait for it.
  struct SeatGuard {
    HoldSeat* seat;
    ~SeatGuard() {
      if (seat != nullptr) seat->hold->count_out();
    }
  } seat_guard{spec.hold_seat};
  auto path = resolve_program(spec);
  if (!path) return fail(path.error());

  // Everything the child needs is built before the fork.
  std::vector<std::string> arg_storage;
  arg_storage.push_back(spec.program);
  arg_storage.insert(arg_storage.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& arg : arg_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = spec.environment;
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The three sources lie above 2, so placing one in the child cannot overwrite another.
  // Standard input: /dev/null, or a copy of the caller's descriptor (the caller keeps its own).
  UniqueFd input(spec.stdin_fd < 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                                   : ::fcntl(spec.stdin_fd, F_DUPFD_CLOEXEC, 3));
  if (!input.valid()) return fail(std::strerror(errno));
  if (input.get() <= 2) input = UniqueFd(::fcntl(input.get(), F_DUPFD_CLOEXEC, 3));
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(err_pipe.error());
  for (UniqueFd* source : {&out_pipe->write_end, &err_pipe->write_end}) {
    if (source->get() <= 2) *source = UniqueFd(::fcntl(source->get(), F_DUPFD_CLOEXEC, 3));
  }
  if (!input.valid() || !out_pipe->write_end.valid() || !err_pipe->write_end.valid()) {
    return fail(std::strerror(errno));
  }

  // vfork starts the child without copying the page tables of this process (a fork of a large,
  // many-threaded program costs milliseconds each) and without the stack mapping posix_spawn
  // makes and unmaps for every child, which makes runs that start together queue behind one
  // another for this process's memory map. The child leads a new process group, has every signal
  // at its default and none blocked, the three descriptors placed and nothing else open, and
  // reports a failed change of folder or exec as the call's error.
  ChildPlan plan;
  plan.path = path->c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.working_directory = spec.working_directory.empty() ? nullptr : spec.working_directory.c_str();
  plan.input = input.get();
  plan.output = out_pipe->write_end.get();
  plan.errors = err_pipe->write_end.get();
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    plan.highest_fd = static_cast<unsigned int>(std::min<rlim_t>(limit.rlim_cur, 1U << 20));
  }
  sigset_t none;
  ::sigemptyset(&none);
  plan.mask = &none;
  plan.seat = spec.hold_seat;
  plan.parent = ::getpid();
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);  // no handler of ours may run in the child
  const pid_t pid = ::vfork();
  if (pid == 0) run_child(&plan);
  if (pid > 0) seat_guard.seat = nullptr;  // the child counted itself
  const int vfork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fail(std::strerror(vfork_error));
  if (plan.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(std::strerror(plan.error));
  }

  ::setpgid(pid, pid);  // also in the parent, so the group exists before anyone signals it
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  ProcessGroup group;
  group.pid_ = pid;
  group.out_ = std::move(out_pipe->read_end);
  group.err_ = std::move(err_pipe->read_end);
  group.exit_fd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (group.exit_fd_.valid()) ::fcntl(group.exit_fd_.get(), F_SETFD, FD_CLOEXEC);
  return group;
}

ProcessGroup::ProcessGroup(ProcessGroup&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      exit_fd_(std::move(other.exit_fd_)),
      exit_(std::move(other.exit_)),
      read_buffer_(std::move(other.read_buffer_)),
      reaped_(std::exchange(other.reaped_, true)) {}

ProcessGroup::~ProcessGroup() {
  if (pid_ > 0 && !reaped_) {
    signal_group(SIGKILL);
    reap();
  }
}

const std::optional<ExitStatus>& ProcessGroup::check_exit() {
  if (exit_ || pid_ <= 0 || reaped_) return exit_;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
    exit_ = status_from_siginfo(info);
  }
  return exit_;
}

void ProcessGroup::pump(std::chrono::milliseconds max_wait, std::size_t chunk_bytes,
                        const std::function<void(OutputStream, std::string_view)>& on_chunk) {
  pollfd fds[3];
  int count = 0;
  int out_index = -1;
  int err_index = -1;
  int exit_index = -1;
  if (out_.valid()) {
    out_index = count;
    fds[count++] = {out_.get(), POLLIN, 0};
  }
  if (err_.valid()) {
    err_index = count;
    fds[count++] = {err_.get(), POLLIN, 0};
  }
  const bool watch_exit = !exit_ && !reaped_ && exit_fd_.valid();
  if (watch_exit) {
    exit_index = count;
    fds[count++] = {exit_fd_.get(), POLLIN, 0};
  }
  int wait_ms = static_cast<int>(std::max<std::int64_t>(0, max_wait.count()));
  // Without a pidfd the exit is looked at every 50 ms.
  if (!exit_ && !reaped_ && !exit_fd_.valid()) wait_ms = std::min(wait_ms, 50);
  int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
  if (ready < 0) return;  // EINTR: the caller comes round again

  if (read_buffer_.size() < chunk_bytes) read_buffer_.resize(chunk_bytes);
  auto read_from = [&](int index, UniqueFd& fd, OutputStream stream) {
    if (index < 0 || (fds[index].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return;
    ssize_t n = ::read(fd.get(), read_buffer_.data(), chunk_bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      fd.reset();
      return;
    }
    on_chunk(stream, std::string_view(read_buffer_.data(), static_cast<std::size_t>(n)));
  };
  read_from(out_index, out_, OutputStream::out);
  read_from(err_index, err_, OutputStream::err);
  if (exit_index >= 0 && (fds[exit_index].revents & POLLIN) != 0) check_exit();
  if (!exit_fd_.valid()) check_exit();
}

void ProcessGroup::close_output() {
  out_.reset();
  err_.reset();
}

void ProcessGroup::signal_group(int signal_number) const {
  if (pid_ > 0 && !reaped_) ::kill(-pid_, signal_number);
}

ExitStatus ProcessGroup::reap() {
  if (reaped_ || pid_ <= 0) return exit_.value_or(ExitStatus{});
  int raw = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &raw, 0);
  } while (got < 0 && errno == EINTR);
  reaped_ = true;
  exit_fd_.reset();
  if (got == pid_ && !exit_) exit_ = status_from_wait(raw);
  return exit_.value_or(ExitStatus{});
}

CapturedRun capture_to_end(ProcessGroup& group, std::optional<std::chrono::milliseconds> time_limit,
                           std::size_t keep_bytes) {
  using Clock = std::chrono::steady_clock;
  CapturedRun run;
  auto keep = [&](OutputStream stream, std::string_view chunk) {
    std::string& text = stream == OutputStream::out ? run.out : run.err;
    bool& overflowed = stream == OutputStream::out ? run.out_overflowed : run.err_overflowed;
    std::size_t& dropped = stream == OutputStream::out ? run.out_dropped : run.err_dropped;
    std::size_t room = keep_bytes - std::min(keep_bytes, text.size());
    if (chunk.size() > room) {
      overflowed = true;
      dropped += chunk.size() - room;
    }
    text.append(chunk.substr(0, std::min(room, chunk.size())));
  };
  // time_point::max() stands for "no limit" and "not yet".
  const auto limit_at = time_limit ? Clock::now() + *time_limit : Clock::time_point::max();
  auto grace_until = Clock::time_point::max();
  for (;;) {
    const auto now = Clock::now();
    if (group.exit_status() && grace_until == Clock::time_point::max()) grace_until = now + kPipeGraceAfterExit;
    if (group.exit_status() && (!group.output_open() || now >= grace_until)) break;
    if (!group.exit_status() && now >= limit_at && !group.check_exit()) {
      group.signal_group(SIGKILL);
      group.close_output();
      run.ending = CapturedRun::Ending::timed_out;
      return run;
    }
    auto wake = std::min({grace_until, limit_at, now + std::chrono::seconds(60)});
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    group.pump(std::max(wait, std::chrono::milliseconds(0)), 4096, keep);
  }
  group.close_output();
  run.status = *group.exit_status();
  run.ending = CapturedRun::Ending::exited;
  return run;
}

}  // namespace tessary::process
