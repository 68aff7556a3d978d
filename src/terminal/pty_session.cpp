#include "terminal/pty_session.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "terminal/utf8_stream.hpp"

namespace tessary::terminal {
namespace {

constexpr std::size_t kReadChunk = 8192;
// Reads before the loop looks at input, exit and close requests again.
constexpr int kReadsPerWakeup = 16;
// Output read back to back goes out as one event of up to this much: a flood costs the host and
// the page one event per this many bytes instead of one per read (a pty hands over a few kilobytes
// per read). Output that stops (a key's echo) goes out as soon as a read finds nothing more.
constexpr std::size_t kOutputEventBytes = 64 * 1024;
constexpr int kHangupChecks = 5;
constexpr auto kHangupCheckPause = std::chrono::milliseconds(50);
// Once the shell has exited, output still in flight is read until the stream ends or stays quiet
// this long (a background job may hold the terminal open), and never longer than the cap.
constexpr int kQuietAfterExitMs = 100;
constexpr auto kDrainCapAfterExit = std::chrono::seconds(1);

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

nlohmann::ordered_json to_json(const TerminalSessionInfo& info) {
  nlohmann::ordered_json json;
  json["id"] = info.id;
  json["name"] = info.name;
  json["shell"] = info.shell;
  json["workingDirectory"] = info.working_directory;
  json["status"] = info.status;
  json["createdAt"] = info.created_at;
  json["shellPid"] = info.shell_pid ? nlohmann::ordered_json(*info.shell_pid) : nlohmann::ordered_json(nullptr);
  return json;
}

void IoThreadTracker::started() {
  std::lock_guard lock(mutex_);
  ++live_;
}

void IoThreadTracker::finished() {
  std::lock_guard lock(mutex_);
  if (--live_ == 0) idle_.notify_all();
}

bool IoThreadTracker::wait_all_finished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return live_ == 0; });
}

PtySession::PtySession(TerminalSessionInfo info, UniqueFd master, std::unique_ptr<ShellProcess> shell,
                       EventSink sink, std::shared_ptr<IoThreadTracker> tracker)
    : info_(std::move(info)),
      master_(std::move(master)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      shell_(std::move(shell)),
      sink_(std::move(sink)),
      tracker_(std::move(tracker)) {}

PtySession::~PtySession() = default;

Status PtySession::start() {
  if (!wake_.valid()) return fail(errno_text(errno));
  tracker_->started();
  try {
    std::thread([self = shared_from_this()] { self->run_io(); }).detach();
  } catch (const std::system_error& error) {
    tracker_->finished();
    close();
    shell_->wait();  // nobody else will reap it
    return fail(error.what());
  }
  return {};
}

TerminalSessionInfo PtySession::info() const {
  TerminalSessionInfo copy = info_;
  if (shell_->reaped()) copy.status = "exited";
  return copy;
}

std::optional<std::uint32_t> PtySession::live_shell_pid() const {
  if (!info_.shell_pid || shell_->reaped()) return std::nullopt;
  return info_.shell_pid;
}

Status PtySession::write(std::string_view data) {
  std::lock_guard lock(input_mutex_);
  if (queued_offset_ == queued_input_.size()) {
    while (!data.empty()) {
      ssize_t n = ::write(master_.get(), data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;  // the shell is not reading right now: queue the rest
      } else {
        return fail("Failed to write to PTY: " + errno_text(n < 0 ? errno : EIO));
      }
    }
  }
  if (data.empty()) return {};
  if (queued_input_.size() - queued_offset_ + data.size() > kMaxQueuedInput) {
    return fail("Failed to write to PTY: " + errno_text(EAGAIN));
  }
  queued_input_.append(data);
  wake_io();
  return {};
}

Status PtySession::resize(std::uint16_t cols, std::uint16_t rows) {
  struct winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) return fail("Failed to resize PTY: " + errno_text(errno));
  return {};
}

void PtySession::close() {
  running_.store(false);
  wake_io();
  if (!shell_->send_signal(SIGHUP)) return;
  for (int check = 0; check < kHangupChecks; ++check) {
    if (check > 0) std::this_thread::sleep_for(kHangupCheckPause);
    if (shell_->try_reap()) return;
  }
  shell_->send_signal(SIGKILL);
  // The I/O thread reaps it and then sends the exit event.
}

void PtySession::wake_io() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
}

bool PtySession::has_queued_input() {
  std::lock_guard lock(input_mutex_);
  return queued_offset_ < queued_input_.size();
}

void PtySession::flush_queued_input() {
  std::lock_guard lock(input_mutex_);
  while (queued_offset_ < queued_input_.size()) {
    ssize_t n = ::write(master_.get(), queued_input_.data() + queued_offset_, queued_input_.size() - queued_offset_);
    if (n > 0) {
      queued_offset_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      spdlog::warn("Failed to write to PTY: {}", errno_text(n < 0 ? errno : EIO));
      break;  // the terminal is gone; what was queued can never arrive
    }
  }
  queued_input_.clear();
  queued_offset_ = 0;
}

void PtySession::emit(const std::string& event, nlohmann::json payload) const {
  if (!sink_) return;
  try {
    sink_(event, std::move(payload));
  } catch (const std::exception& error) {
    spdlog::debug("Failed to emit {}: {}", event, error.what());
  }
}

void PtySession::run_io() {
  const std::string output_event = "terminal-output:" + info_.id;
  const std::string exit_event = "terminal-exit:" + info_.id;
  Utf8StreamDecoder decoder;
  char buffer[kReadChunk];
  const int exit_fd = shell_->exit_notifier();
  bool shell_gone = false;
  std::chrono::steady_clock::time_point drain_deadline{};

  while (running_.load()) {
    pollfd fds[3] = {
        {master_.get(), static_cast<short>(POLLIN | (has_queued_input() ? POLLOUT : 0)), 0},
        {wake_.get(), POLLIN, 0},
        {shell_gone ? -1 : exit_fd, POLLIN, 0},
    };
    int ready = ::poll(fds, 3, shell_gone ? kQuietAfterExitMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) break;  // the shell is gone and the output has gone quiet
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
    }
    if (fds[0].revents & POLLOUT) flush_queued_input();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      // Keep reading while output is waiting (one event per read), back to poll once it is not.
      bool output_ended = false;
      std::string output;
      for (int reads = 0; reads < kReadsPerWakeup && running_.load(); ++reads) {
        ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
        if (n > 0) {
          output += decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
          if (output.size() >= kOutputEventBytes) emit(output_event, std::exchange(output, std::string()));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        output_ended = n == 0 || errno != EAGAIN;  // EIO once every slave descriptor is closed
        break;
      }
      if (!output.empty()) emit(output_event, std::move(output));
      if (output_ended) break;
    }
    if (!shell_gone && (fds[2].revents & (POLLIN | POLLHUP))) {
      shell_->try_reap();
      shell_gone = true;
      drain_deadline = std::chrono::steady_clock::now() + kDrainCapAfterExit;
    }
    if (shell_gone && std::chrono::steady_clock::now() >= drain_deadline) break;
  }

  shell_->wait();
  emit(exit_event, shell_->exit_code().value_or(0));
  tracker_->finished();
}

}  // namespace tessary::terminal
