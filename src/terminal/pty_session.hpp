// One open terminal session: its shell in a pseudo-terminal, the I/O thread that streams the
// shell's output as events and drains queued input, and the ending of the shell. A session never
// blocks its caller: input that the shell does not take yet waits in the session's own queue.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "terminal/shell_process.hpp"
#include "common/unique_fd.hpp"

namespace tessary::terminal {

// Where session events go: "terminal-output:<id>" with a text, "terminal-exit:<id>" with the
// shell's exit code (128 + signal for a killed shell). Called on the sessions' I/O threads: it must
// be thread-safe and must not wait for the thread that drives the sessions.
using EventSink = std::function<void(std::string event, nlohmann::json payload)>;

struct TerminalSessionInfo {
  std::string id;
  std::string name;
  std::string shell;
  std::string working_directory;  // as asked, even when the shell had to start elsewhere
  std::string status;             // "running", or "exited" once the shell has ended
  std::int64_t created_at = 0;    // ms since the epoch
  std::optional<std::uint32_t> shell_pid;
};

// {id, name, shell, workingDirectory, status, createdAt, shellPid} in that order.
nlohmann::ordered_json to_json(const TerminalSessionInfo& info);

// Counts live I/O threads so an owner can wait for every session to have finished.
class IoThreadTracker {
 public:
  void started();
  void finished();
  // True when no thread is left before the deadline.
  bool wait_all_finished(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int live_ = 0;
};

class PtySession : public std::enable_shared_from_this<PtySession> {
 public:
  // Bytes of input held for a shell that is not reading before writes are refused.
  static constexpr std::size_t kMaxQueuedInput = 16 * 1024 * 1024;

  PtySession(TerminalSessionInfo info, UniqueFd master, std::unique_ptr<ShellProcess> shell, EventSink sink,
             std::shared_ptr<IoThreadTracker> tracker);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts the I/O thread; it keeps the session alive until it has sent the exit event.
  Status start();

  TerminalSessionInfo info() const;
  // The shell's pid while it is unreaped; nothing afterwards (the pid may belong to another
  // process by then).
  std::optional<std::uint32_t> live_shell_pid() const;

  Status write(std::string_view data);
  Status resize(std::uint16_t cols, std::uint16_t rows);
  // Stops the output stream and ends the shell: SIGHUP, up to five checks 50 ms apart, SIGKILL.
  void close();

 private:
  void run_io();
  void flush_queued_input();
  bool has_queued_input();
  void wake_io();
  void emit(const std::string& event, nlohmann::json payload) const;

  const TerminalSessionInfo info_;
  const UniqueFd master_;
  const UniqueFd wake_;  // eventfd: input queued or session closed
  const std::unique_ptr<ShellProcess> shell_;
  const EventSink sink_;
  const std::shared_ptr<IoThreadTracker> tracker_;
  std::atomic<bool> running_{true};

  std::mutex input_mutex_;
  std::string queued_input_;
  std::size_t queued_offset_ = 0;
};

}  // namespace tessary::terminal
