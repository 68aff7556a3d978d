/*
 * Starts child processes whose output can be awaited, and builds a private X display with a window
 * manager on top of them. The session constructor picks a free display number, starts Xvfb, sets
 * DISPLAY for the whole test program, then starts openbox and waits until it really shows windows.
 * A target window fetches the session first, so the display is up before its process starts.
 * Waiting on output goes through one path: bytes are read from a pipe, cut into lines and matched
 * against a prefix.
 */
#include "x_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/run_command.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace tessary::testing {
namespace {

// Inherited entries that `extra` sets again are dropped, so the child sees one value per name:
// with "DISPLAY=:123" in `extra`, an inherited "DISPLAY=:0" is left out.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its "=", so "HOME=" does not match an entry such as "HOMEPAGE=x".
    const auto name = text.substr(0, text.find('=') + 1);
    bool overridden = false;
    for (const auto& wanted : extra) overridden = overridden || wanted.starts_with(name);
    if (!overridden) env.push_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// X clients try the abstract socket of a display first, and abstract sockets are shared by every
// process on the host, also by X servers that keep their lock files in another /tmp. A display
// number is free only when neither its socket nor its lock file exists.
bool display_number_in_use(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  if (std::filesystem::exists(path) ||
      std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
    return true;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zero byte left at sun_path[0] marks the address as abstract. Every byte within the length
  // belongs to such a name, so the length ends right after the path; passing the full struct size
  // would name another socket.
  std::memcpy(address.sun_path + 1, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  ::close(fd);
  return answered;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env) {
  // Everything the child needs is built before fork: only async-signal-safe calls follow it.
  std::vector<std::string> env = environment_with(extra_env);
  std::vector<char*> args;
  // These pointers refer to strings owned by `argv` and `env`, which both stay alive until the
  // child calls exec.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps the pipe ends out of other children, which could otherwise hold the write
  // end open and delay the end of file. The copy dup2 makes at descriptor 1 does not carry the
  // flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Dies with the test program even if that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come any more, so the child
    // checks for that itself.
    if (getppid() != parent) _exit(127);
    // In its own process group the child does not get a Ctrl-C typed at the test program's
    // terminal.
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(null_fd, 2);
    // Returns only on failure. The child then exits, and the parent notices through the closed
    // pipe.
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  ::close(out[1]);
  out_fd_ = out[0];
}

ChildProcess::~ChildProcess() { stop(); }

// Asks with SIGTERM, polls for about one second (100 times 10 ms), then kills and reaps. Both
// members are reset to -1, so calling it again, as the destructor does, has no effect.
void ChildProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i == 99) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    pid_ = -1;
  }
  if (out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
}

// True means that bytes arrived, not that a line is complete. On false, out_fd_ tells the cases
// apart: -1 means the output has ended, anything else that nothing came in time.
bool ChildProcess::read_some(std::chrono::milliseconds timeout) {
  if (out_fd_ < 0) return false;
  pollfd fd{out_fd_, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
  if (n <= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(n));
  // After "ab\ncd" the line "ab" is stored and "cd" waits in pending_ for its newline.
  for (auto newline = pending_.find('\n'); newline != std::string::npos;
       newline = pending_.find('\n')) {
    lines_.push_back(pending_.substr(0, newline));
    pending_.erase(0, newline + 1);
  }
  return true;
}

// The search resumes at consumed_, so lines skipped or returned by one call are not matched again
// by the next.
std::optional<std::string> ChildProcess::wait_for_line(const std::string& prefix,
                                                       std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    while (consumed_ < lines_.size()) {
      const auto& line = lines_[consumed_++];
      if (line.starts_with(prefix)) return line;
    }
    // At least one look at what has arrived, however short the timeout.
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
    const bool got_more = read_some(left);
    // The remaining time is cut to whole milliseconds, so a read can come back empty shortly
    // before the deadline; the loop then tries again.
    if (!got_more && (out_fd_ < 0 || std::chrono::steady_clock::now() >= deadline)) {
      while (consumed_ < lines_.size()) {
        const auto& line = lines_[consumed_++];
        if (line.starts_with(prefix)) return line;
      }
      return std::nullopt;
    }
  }
}

// Each arrival restarts the quiet period. consumed_ stays put, so wait_for_line can still find
// these lines.
void ChildProcess::drain(std::chrono::milliseconds quiet) {
  while (read_some(quiet)) {
  }
}

XSession& XSession::get() {
  static XSession session;
  return session;
}

XSession::XSession() {
  home_ = make_temp_dir("tessary-x11-session").string();
  // Mixing the process id with the clock makes test programs that run side by side unlikely to try
  // the same numbers.
  std::mt19937 random(static_cast<unsigned>(getpid()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 40 && display_name_.empty(); ++attempt) {
    // Gives 100 to 899, away from the low numbers that desktops use.
    const int number = 100 + static_cast<int>(random() % 800);
    if (display_number_in_use(number)) continue;
    // Xvfb writes the number to its stdout once it accepts clients, or exits when it lost a race
    // for the number.
    server_.emplace(std::vector<std::string>{"Xvfb", ":" + std::to_string(number), "-displayfd", "1",
                                             "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                             "-noreset"});
    // The empty prefix accepts the first line, whatever it says.
    const auto ready = server_->wait_for_line("", std::chrono::seconds(20));
    if (ready && *ready == std::to_string(number)) {
      display_name_ = ":" + *ready;
    } else {
      server_.reset();
    }
  }
  if (display_name_.empty()) throw std::runtime_error("Xvfb did not start");
  ::setenv("DISPLAY", display_name_.c_str(), 1);

  // HOME and the XDG folders point into the temporary folder, so the user's own openbox settings
  // do not affect the tests.
  window_manager_.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                          std::vector<std::string>{"DISPLAY=" + display_name_, "HOME=" + home_,
                                                   "XDG_CONFIG_HOME=" + home_ + "/.config",
                                                   "XDG_CACHE_HOME=" + home_ + "/.cache"});
  Display* display = XOpenDisplay(display_name_.c_str());
  if (display == nullptr) throw std::runtime_error("cannot open the test display");
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const bool managed = wait_until(
      [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data);
        if (data != nullptr) XFree(data);
        return count == 1;
      },
      std::chrono::seconds(20));
  // openbox announces itself before it handles map requests; a window mapped in between is never
  // shown. So map a probe window until openbox has shown one.
  const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  // Must come before the first map, or the MapNotify event would not be delivered.
  XSelectInput(display, probe, StructureNotifyMask);
  bool mapped = false;
  for (int attempt = 0; managed && attempt < 20 && !mapped; ++attempt) {
    // Unmapping first makes the next map a fresh request; mapping an already mapped window does
    // nothing. With 500 ms per attempt, the 20 attempts take about ten seconds at most.
    XUnmapWindow(display, probe);
    XMapWindow(display, probe);
    XFlush(display);
    mapped = wait_until(
        [&] {
          XEvent event;
          return XCheckTypedWindowEvent(display, probe, MapNotify, &event) == True;
        },
        std::chrono::milliseconds(500));
  }
  XDestroyWindow(display, probe);
  XCloseDisplay(display);
  if (!managed || !mapped) throw std::runtime_error("openbox did not start");
}

XSession::~XSession() {
  // The window manager is a client of the server, so it stops first. The folder goes last, when
  // openbox can no longer write to it.
  window_manager_.reset();
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

TargetWindow::TargetWindow(const std::string& instance, const std::string& wm_class)
    : process_({TESSARY_X11_TARGET_BIN, instance, wm_class},
               {"DISPLAY=" + XSession::get().display_name()}) {
  const auto ready = process_.wait_for_line("ready ", std::chrono::seconds(10));
  if (!ready) throw std::runtime_error("the target window did not appear");
  // Skips the six characters of "ready " and reads the rest as hexadecimal: "ready 1a" gives 26.
  id_ = std::stoul(ready->substr(6), nullptr, 16);
}

// The condition is tested before the clock, so it is tried at least once even with a zero timeout,
// and once more after the last sleep.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Does not start the session itself, so XSession::get() must have run before.
bool run_xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv).exit_code == 0;
}

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned bytes keep the table index within 0 to 15: 0xab gives 10 and 11, so "ab". Empty input
  // becomes "-", so the result is never empty.
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

}  // namespace tessary::testing
