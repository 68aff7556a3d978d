#include "scheduler/output_events.hpp"

#include <cstring>

namespace tessary::scheduler {

void OutputEvents::add(const char* stream, std::string_view line) {
  if (pending_stream_ != nullptr && std::strcmp(pending_stream_, stream) != 0) flush(Clock::now());
  if (pending_stream_ == nullptr) {
    // The first line after a quiet spell is due at once; later ones wait out the interval.
    const auto now = Clock::now();
    pending_stream_ = stream;
    due_ = last_sent_ ? std::max(now, *last_sent_ + interval_) : now;
    pending_.assign(line);
  } else {
    pending_.push_back('\n');
    pending_.append(line);
  }
  if (pending_.size() >= max_bytes_) flush(Clock::now());
}

void OutputEvents::send_if_due(Clock::time_point now) {
  if (pending_stream_ != nullptr && now >= due_) flush(now);
}

void OutputEvents::flush(Clock::time_point now) {
  if (pending_stream_ == nullptr) return;
  const char* stream = pending_stream_;
  pending_stream_ = nullptr;
  last_sent_ = now;
  send_(stream, pending_);
  pending_.clear();
}

}  // namespace tessary::scheduler
