// A real X session for the X11 input tests: Xvfb on a free display with openbox as window
// manager, started once per test program and stopped when it ends; plus child processes whose
// output lines a test can wait for (the target windows, xdotool).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessary::testing {

class ChildProcess {
 public:
  // Starts argv[0] from PATH with `extra_env` added; its stdout is readable line by line.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line that starts with `prefix`, waiting at most `timeout`; lines before it are kept
  // in seen_lines().
  std::optional<std::string> wait_for_line(const std::string& prefix,
                                           std::chrono::milliseconds timeout);
  // Every line read so far.
  const std::vector<std::string>& seen_lines() const { return lines_; }
  // Reads what has arrived without waiting longer than `quiet`.
  void drain(std::chrono::milliseconds quiet);
  void stop();

 private:
  bool read_some(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::size_t consumed_ = 0;
};

class XSession {
 public:
  // The session of this test program, started on first use; DISPLAY is set to it.
  static XSession& get();
  const std::string& display_name() const { return display_name_; }

 private:
  XSession();
  ~XSession();
  std::string display_name_;
  std::string home_;
  std::optional<ChildProcess> server_;
  std::optional<ChildProcess> window_manager_;
};

// A window of another program (tessary-x11-target) with the given WM_CLASS.
class TargetWindow {
 public:
  TargetWindow(const std::string& instance, const std::string& wm_class);
  unsigned long id() const { return id_; }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  unsigned long id_ = 0;
};

// Polls `condition` every 10 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Runs xdotool with `args` on the test session; true when it succeeded.
bool run_xdotool(const std::vector<std::string>& args);

std::string hex_of(const std::string& bytes);

}  // namespace tessary::testing
