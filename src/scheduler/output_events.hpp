// Gathers a run's output lines into few "schedule-output" events. A run that prints a line now and
// then sends each at once; a run that floods sends one event per `interval` (or per `max_bytes` of
// text), each holding the lines that came meanwhile joined by line feeds. Lines never hold a line
// feed, so a listener that appends each event's text after a line feed builds the same output as
// from one event per line. Lines of one stream are never joined with the other's: the order of
// the two streams is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::scheduler {

class OutputEvents {
 public:
  using Clock = std::chrono::steady_clock;
  using Send = std::function<void(std::string_view stream, std::string_view text)>;

  static constexpr std::chrono::milliseconds kInterval{25};
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  explicit OutputEvents(Send send, std::chrono::milliseconds interval = kInterval, std::size_t max_bytes = kMaxBytes)
      : send_(std::move(send)), interval_(interval), max_bytes_(max_bytes) {}

  // Takes one line of `stream` ("stdout" or "stderr", a literal that outlives this object).
  void add(const char* stream, std::string_view line);
  // When the waiting lines are due (nothing waits: none).
  std::optional<Clock::time_point> due() const { return pending_stream_ ? std::optional(due_) : std::nullopt; }
  // Sends the waiting lines if they are due.
  void send_if_due(Clock::time_point now = Clock::now());
  // Sends the waiting lines now.
  void flush(Clock::time_point now = Clock::now());

 private:
  Send send_;
  std::chrono::milliseconds interval_;
  std::size_t max_bytes_;
  const char* pending_stream_ = nullptr;
  std::string pending_;
  Clock::time_point due_{};
  std::optional<Clock::time_point> last_sent_;
};

}  // namespace tessary::scheduler
