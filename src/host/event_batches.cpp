#include "host/event_batches.hpp"

#include <nlohmann/json.hpp>

namespace tessary::host {

std::size_t PendingEvents::push(std::string_view name, std::string payload_json) {
  return push_event({std::string(name), std::move(payload_json), false});
}

std::size_t PendingEvents::push_text(std::string_view name, std::string text) {
  return push_event({std::string(name), std::move(text), true});
}

std::size_t PendingEvents::push_event(Event event) {
  events_.push_back(std::move(event));
  ++pushed_;
  bytes_ += events_.back().size();
  std::size_t given_up = 0;
  while (bytes_ > byte_limit_ && events_.size() > 1) {
    const std::size_t size = events_.front().size();
    bytes_ -= size;
    given_up += size;
    ++dropped_;
    ++gone_;
    events_.pop_front();
  }
  return given_up;
}

PendingEvents::Batch PendingEvents::take(std::size_t byte_limit, std::size_t event_limit) {
  Batch batch;
  batch.dropped = dropped_;
  dropped_ = 0;
  if (events_.empty()) return batch;
  batch.json += '[';
  while (!events_.empty() &&
         (batch.count == 0 || (batch.count < event_limit && batch.bytes + events_.front().size() <= byte_limit))) {
    Event& event = events_.front();
    batch.bytes += event.size();
    if (batch.count > 0) batch.json += ',';
    batch.json += '[';
    batch.json += nlohmann::json(event.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (event.is_text) {
      batch.texts.push_back(std::move(event.payload));
    } else {
      batch.json += ',';
      batch.json += event.payload;
    }
    batch.json += ']';
    ++batch.count;
    events_.pop_front();
  }
  batch.json += ']';
  bytes_ -= batch.bytes;
  gone_ += batch.count;
  return batch;
}

std::size_t PendingEvents::clear() {
  const std::size_t forgotten = bytes_;
  gone_ += events_.size();
  events_.clear();
  bytes_ = 0;
  dropped_ = 0;
  return forgotten;
}

void EventBacklog::add(std::size_t bytes, bool may_wait) {
  std::unique_lock lock(mutex_);
  if (may_wait) {
    while (!closed_ && bytes_ > soft_limit_) {
      const Clock::time_point stalled_at = last_progress_ + stalled_after_;
      if (Clock::now() >= stalled_at) break;  // no page is taking anything: do not hold the emitter
      changed_.wait_until(lock, stalled_at);
    }
  }
  bytes_ += bytes;
}

void EventBacklog::release(std::size_t bytes, bool taken_by_page) {
  {
    std::lock_guard lock(mutex_);
    bytes_ -= std::min(bytes, bytes_);
    if (taken_by_page) last_progress_ = Clock::now();
  }
  changed_.notify_all();
}

void EventBacklog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::size_t EventBacklog::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tessary::host
