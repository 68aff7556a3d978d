// The process layer both programs share: start errors, what the child is given, capture to the
// end with a limit, and that a group handle never leaves processes behind.
#include "common/process_group.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace tessary::process {
namespace {

using namespace std::chrono_literals;

LaunchSpec shell(const std::string& script) {
  LaunchSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.environment = {"PATH=/usr/bin:/bin", "ONLY=this"};
  return spec;
}

bool group_alive(pid_t group) { return ::kill(-group, 0) == 0; }

TEST(ProcessGroup, StartErrorsCarryTheSystemText) {
  auto dir = tessary::testing::make_temp_dir("tessary-spawn");
  const auto not_executable = dir / "plain.txt";
  std::ofstream(not_executable) << "echo hi\n";

  struct Case {
    LaunchSpec spec;
    std::string error;
  };
  LaunchSpec missing = shell("true");
  missing.program = "/no/such/program";
  LaunchSpec not_on_path = shell("true");
  not_on_path.program = "tessary-no-such-tool";
  LaunchSpec plain = shell("true");
  plain.program = not_executable.string();
  LaunchSpec bad_dir = shell("true");
  bad_dir.working_directory = (dir / "missing").string();
  for (const auto& c : {Case{missing, "No such file or directory"}, Case{not_on_path, "No such file or directory"},
                        Case{plain, "Permission denied"}, Case{bad_dir, "No such file or directory"}}) {
    auto group = ProcessGroup::spawn(c.spec);
    ASSERT_FALSE(group) << c.spec.program;
    EXPECT_EQ(group.error(), c.error);
  }
  std::filesystem::remove_all(dir);
}

TEST(ProcessGroup, ChildGetsExactlyItsEnvironmentDirectoryAndGroup) {
  auto dir = tessary::testing::make_temp_dir("tessary-spawn");
  LaunchSpec spec = shell("env | sort; pwd -P; ps -o pgid= -p $$ | tr -d ' '; echo $$");
  spec.program = "sh";  // looked up on the child's PATH
  spec.working_directory = dir.string();
  auto group = ProcessGroup::spawn(spec);
  ASSERT_TRUE(group) << group.error();
  auto run = capture_to_end(*group, 10s, 1 << 20);
  group->reap();
  ASSERT_EQ(run.ending, CapturedRun::Ending::exited);
  EXPECT_TRUE(run.status.succeeded());
  std::istringstream lines(run.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_GE(got.size(), 3u) << run.out;
  // sh adds PWD (and may add SHLVL or _); nothing of ours leaks in.
  for (std::size_t i = 0; i + 3 < got.size(); ++i) {
    EXPECT_TRUE(got[i].starts_with("PATH=") || got[i].starts_with("ONLY=") || got[i].starts_with("PWD=") ||
                got[i].starts_with("SHLVL=") || got[i].starts_with("_="))
        << got[i];
  }
  EXPECT_EQ(got[got.size() - 3], std::filesystem::canonical(dir).string());
  EXPECT_EQ(got[got.size() - 2], std::to_string(group->pid()));
  EXPECT_EQ(got[got.size() - 1], std::to_string(group->pid()));
  std::filesystem::remove_all(dir);
}

TEST(ProcessGroup, StandardInputIsDevNullOrTheCallersDescriptor) {
  auto dir = tessary::testing::make_temp_dir("tessary-spawn");
  const auto file = dir / "input.txt";
  std::ofstream(file) << "from the caller\n";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const int stdin_fd : {-1, fd}) {
    LaunchSpec spec = shell("cat; echo end");
    spec.stdin_fd = stdin_fd;
    auto group = ProcessGroup::spawn(spec);
    ASSERT_TRUE(group) << group.error();
    auto run = capture_to_end(*group, 10s, 1 << 20);
    group->reap();
    EXPECT_EQ(run.out, stdin_fd < 0 ? "end\n" : "from the caller\nend\n");
  }
  // The caller's descriptor stays the caller's: still open here.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  ::close(fd);
  std::filesystem::remove_all(dir);
}

TEST(ProcessGroup, CaptureKeepsABoundedPrefixAndDrainsTheRest) {
  auto group = ProcessGroup::spawn(shell("head -c 1000000 /dev/zero | tr '\\0' o; echo e >&2; exit 4"));
  ASSERT_TRUE(group) << group.error();
  auto run = capture_to_end(*group, std::nullopt, 100);
  group->reap();
  EXPECT_EQ(run.out, std::string(100, 'o'));
  EXPECT_TRUE(run.out_overflowed);
  EXPECT_EQ(run.err, "e\n");
  EXPECT_FALSE(run.err_overflowed);
  EXPECT_EQ(run.status.exit_code(), 4);
}

TEST(ProcessGroup, CaptureLimitKillsTheWholeGroup) {
  auto group = ProcessGroup::spawn(shell("sleep 30 & echo started; sleep 30"));
  ASSERT_TRUE(group) << group.error();
  const pid_t id = group->pid();
  auto run = capture_to_end(*group, 500ms, 1024);
  EXPECT_EQ(run.ending, CapturedRun::Ending::timed_out);
  EXPECT_EQ(run.out, "started\n");
  group->reap();
  // The backgrounded sleep was in the group too.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (group_alive(id) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(group_alive(id));
}

TEST(ProcessGroup, DroppingAHandleKillsAndReapsTheGroup) {
  pid_t id = 0;
  {
    auto group = ProcessGroup::spawn(shell("sleep 30"));
    ASSERT_TRUE(group) << group.error();
    id = group->pid();
  }
  // Reaped: not even a zombie is left under that id.
  EXPECT_NE(::kill(id, 0), 0);
}

TEST(ProcessGroup, ExitSeenWithoutReapingKeepsTheIdReserved) {
  auto group = ProcessGroup::spawn(shell("exit 7"));
  ASSERT_TRUE(group) << group.error();
  while (!group->check_exit()) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(group->exit_status()->exit_code(), 7);
  EXPECT_EQ(::kill(group->pid(), 0), 0);  // a zombie still holds the id
  EXPECT_EQ(group->reap().exit_code(), 7);
  EXPECT_NE(::kill(group->pid(), 0), 0);
}

// Children started together wait before their programs until released: each one exists (its pid
// known, leading its own group) while none has run its program. A start that fails in the child
// before the hold, or before any child exists, still counts, so the wait for all of them ends; a
// program that cannot be executed fails once released.
TEST(ProcessGroup, HeldChildrenRunTheirProgramsOnlyOnceReleased) {
  auto dir = tessary::testing::make_temp_dir("tessary-hold");
  struct Case {
    LaunchSpec spec;
    bool held;          // waits in the hold with its pid known
    std::string error;  // empty: starts and runs once released
  };
  std::vector<Case> cases;
  for (int i = 0; i < 3; ++i) {
    cases.push_back({shell("touch ran-" + std::to_string(i)), true, ""});
    cases.back().spec.working_directory = dir.string();
  }
  cases.push_back({shell("true"), true, "No such file or directory"});
  cases.back().spec.program = "/no/such/program";  // found missing by exec itself
  cases.push_back({shell("touch ran-in-missing"), false, "No such file or directory"});
  cases.back().spec.working_directory = (dir / "missing").string();
  cases.push_back({shell("true"), false, "No such file or directory"});
  cases.back().spec.program = "tessary-no-such-tool";  // no child is made

  ExecHold hold(static_cast<int>(cases.size()));
  std::vector<HoldSeat> seats(cases.size(), HoldSeat{&hold});
  std::vector<std::optional<Result<ProcessGroup>>> groups(cases.size());
  std::vector<std::thread> starters;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].spec.hold_seat = &seats[i];
    starters.emplace_back([&, i] { groups[i].emplace(ProcessGroup::spawn(cases[i].spec)); });
  }

  hold.wait_for_all(std::chrono::hours(1));  // returns only once every start has counted in
  std::this_thread::sleep_for(200ms);       // time enough for a child that was not held to run
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const pid_t pid = seats[i].held_pid();
    if (!cases[i].held) {
      EXPECT_EQ(pid, 0) << i;
      continue;
    }
    ASSERT_GT(pid, 0) << i;
    EXPECT_EQ(::getpgid(pid), pid) << i;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a held child ran its program";

  hold.release();
  for (auto& starter : starters) starter.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto& group = *groups[i];
    if (!cases[i].error.empty()) {
      ASSERT_FALSE(group) << i;
      EXPECT_EQ(group.error(), cases[i].error) << i;
      continue;
    }
    ASSERT_TRUE(group) << group.error();
    EXPECT_EQ(group->pid(), seats[i].held_pid());
    auto run = capture_to_end(*group, std::nullopt, 1024);
    group->reap();
    EXPECT_TRUE(run.status.succeeded());
    EXPECT_TRUE(std::filesystem::exists(dir / ("ran-" + std::to_string(i))));
  }
  std::filesystem::remove_all(dir);
}

// A program that dies while it holds children (a crash between their start and their release)
// leaves none of them waiting forever on its memory; a child it released runs on without it. The
// "program" is a forked copy of this test that kills itself; this test adopts the orphans.
TEST(ProcessGroup, HeldChildrenDieWithTheirParentReleasedOnesDoNot) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const bool released : {false, true}) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ::close(report[0]);
      ExecHold hold(1);
      HoldSeat seat{&hold};
      LaunchSpec spec = shell("exec sleep 60");
      spec.hold_seat = &seat;
      std::optional<Result<ProcessGroup>> group;  // kept: dropping the handle would kill the group
      std::thread starter([&] { group.emplace(ProcessGroup::spawn(spec)); });
      hold.wait_for_all(std::chrono::hours(1));
      const int pid = seat.held_pid();
      if (released) {
        hold.release();
        // Wait until the child runs its program (its name changes from this test's to sleep's).
        for (int tries = 0; tries < 2000; ++tries) {
          std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
          std::string name;
          std::getline(comm, name);
          if (name == "sleep") break;
          std::this_thread::sleep_for(5ms);
        }
      }
      (void)!::write(report[1], &pid, sizeof pid);
      ::raise(SIGKILL);  // dies like a crash: no destructor, no release
    }
    ::close(report[1]);
    int child = 0;
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(child, 0);
    if (!released) {
      // Adopted by this test once its parent is gone; reaped here, ended by the kill. (Without it,
      // the child would wait for ever: the wait is bounded so that this fails instead of hanging.)
      pid_t reaped = 0;
      for (int tries = 0; tries < 1000 && reaped == 0; ++tries) {
        reaped = ::waitpid(child, &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(10ms);
      }
      if (reaped == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
      }
      ASSERT_EQ(reaped, child) << "a held child outlived its parent";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      // The parent's death sends its signal as the parent exits, which the wait above saw end.
      EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "a released program died with its parent";
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// What the caller's process holds does not reach the child: a caught or ignored signal is at its
// default there, none is blocked, and a descriptor left open without close-on-exec stays behind.
// Many threads start children at once (each child shares the starting thread's memory until it
// execs), and every one of them starts clean.
TEST(ProcessGroup, ChildStartsWithDefaultSignalsAndOnlyItsOwnDescriptors) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction caught {};
  caught.sa_handler = [](int) {};
  struct sigaction old_usr1 {};
  struct sigaction old_usr2 {};
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &old_usr1), 0);
  ASSERT_EQ(::sigaction(SIGUSR2, &caught, &old_usr2), 0);
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  // What a command of the shell inherits (the shell blocks every signal around its own starts),
  // and the shell's descriptors by number.
  const std::string script =
      "grep -E '^Sig(Blk|Ign)' /proc/self/status; ls /proc/$$/fd";
  constexpr int kThreads = 16;
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      sigset_t blocked;
      ::sigemptyset(&blocked);
      ::sigaddset(&blocked, SIGTERM);
      ::sigaddset(&blocked, SIGUSR2);
      ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);  // this thread's mask only
      auto group = ProcessGroup::spawn(shell(script));
      if (!group) {
        outputs[static_cast<std::size_t>(i)] = "spawn failed: " + group.error();
        return;
      }
      auto run = capture_to_end(*group, 10s, 1 << 16);
      group->reap();
      outputs[static_cast<std::size_t>(i)] = run.out;
    });
  }
  for (auto& thread : threads) thread.join();
  ::close(leaked);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);
  for (const auto& out : outputs) {
    EXPECT_EQ(out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n0\n1\n2\n");
  }
}

TEST(EnvironmentList, SetReplacesOrAppends) {
  std::vector<std::string> env = {"A=1", "AB=2"};
  set_environment_value(env, "A", "x");
  set_environment_value(env, "C", "3");
  EXPECT_EQ(env, (std::vector<std::string>{"A=x", "AB=2", "C=3"}));
}

}  // namespace
}  // namespace tessary::process
