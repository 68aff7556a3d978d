/*
 * Queues events for a page, cuts them into JSON batches and counts the outstanding bytes across
 * threads. In PendingEvents, which has no lock, pushes append at the back and take moves events
 * from the front through add_to, while small texts may overtake. EventBacklog guards its counts
 * with a mutex: add raises them and may wait, release lowers them and wakes the waiters. Neither
 * class calls the other; push and clear return the bytes given up so that a caller can account for
 * them.
 */
#include "host/event_batches.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tessary::host {

std::size_t PendingEvents::push(std::string_view name, std::string payload_json) {
  return push_event({std::string(name), std::move(payload_json), false, 0});
}

std::size_t PendingEvents::push_text(std::string_view name, std::string text) {
  return push_event({std::string(name), std::move(text), true, 0});
}

std::size_t PendingEvents::push_event(Event event) {
  // Serials rise from front to back, which lets waits_for look at the front event alone.
  event.serial = ++pushed_;
  events_.push_back(std::move(event));
  bytes_ += events_.back().size();
  std::size_t given_up = 0;
  // With a limit of 100 and events of 60 and 30 waiting, pushing 50 makes 140; the 60 goes, 80
  // stay, and 60 is returned.
  while (bytes_ > byte_limit_ && events_.size() > 1) {
    const std::size_t size = events_.front().size();
    bytes_ -= size;
    given_up += size;
    ++dropped_;
    events_.pop_front();
  }
  return given_up;
}

// Moves the payload out of a text event, so every use of its size has to come before that.
void PendingEvents::add_to(Batch& batch, Event& event) {
  batch.bytes += event.size();
  const auto known = std::find(batch.names.begin(), batch.names.end(), event.name);
  // For a new name this equals names.size(), the very index the push_back below gives it.
  const auto place = static_cast<std::size_t>(known - batch.names.begin());
  const bool small = event.is_text && event.size() <= kOvertakeEventLimit;
  if (known == batch.names.end()) {
    batch.names.push_back(event.name);
    batch.name_bytes.push_back(event.size());
    batch.name_small.push_back(small);
  } else {
    batch.name_bytes[place] += event.size();
    batch.name_small[place] = batch.name_small[place] && small;
  }
  if (event.is_text) batch.text_names.push_back(place);
  batch.texts_only = batch.texts_only && event.is_text;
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
}

PendingEvents::Batch PendingEvents::take(std::size_t byte_limit, std::size_t event_limit) {
  Batch batch;
  batch.dropped = dropped_;
  dropped_ = 0;
  if (events_.empty()) return batch;
  batch.json += '[';
  while (!events_.empty() &&
         (batch.count == 0 || (batch.count < event_limit && batch.bytes + events_.front().size() <= byte_limit))) {
    add_to(batch, events_.front());
    events_.pop_front();
  }
  // A full batch takes along the small texts of other names waiting behind it (a key's echo in one
  // terminal behind another's flood).
  if (!events_.empty() && events_.front().is_text) add_small_texts(batch, {events_.front().name}, event_limit);
  batch.json += ']';
  bytes_ -= batch.bytes;
  return batch;
}

PendingEvents::Batch PendingEvents::take_small_texts(const std::vector<std::string>& busy) {
  Batch batch;
  batch.json += '[';
  add_small_texts(batch, busy, kBatchEventLimit);
  batch.json += ']';
  bytes_ -= batch.bytes;
  // Without this an empty batch would carry "[]". The dropped count is left alone here, so the
  // next take reports it.
  if (batch.count == 0) batch.json.clear();
  return batch;
}

// Up to the first event that is not a text; a name left behind once stays behind, so each name
// keeps its order, and so does every other event.
void PendingEvents::add_small_texts(Batch& batch, std::vector<std::string> left_behind, std::size_t event_limit) {
  std::deque<Event> rest;
  std::size_t extra = 0;
  std::size_t examined = 0;
  while (!events_.empty() && events_.front().is_text && examined++ < kOvertakeScan) {
    Event& event = events_.front();
    // With a large `a1`, then small `b1` and `a2` waiting, `a1` is set aside and marks its name,
    // `b1` is taken, and `a2` stays so as not to pass `a1`.
    const bool behind = std::find(left_behind.begin(), left_behind.end(), event.name) != left_behind.end();
    if (!behind && event.size() <= kOvertakeEventLimit && extra + event.size() <= kOvertakeByteLimit &&
        batch.count < event_limit) {
      extra += event.size();
      add_to(batch, event);
      events_.pop_front();
      continue;
    }
    rest.push_back(std::move(event));
    events_.pop_front();
    if (!behind) left_behind.push_back(rest.back().name);
  }
  // Put back last one first, which restores the old order ahead of the events not examined.
  while (!rest.empty()) {
    events_.push_front(std::move(rest.back()));
    rest.pop_back();
  }
}

std::size_t PendingEvents::clear() {
  const std::size_t forgotten = bytes_;
  events_.clear();
  bytes_ = 0;
  dropped_ = 0;
  return forgotten;
}

void EventBacklog::add(std::size_t bytes, bool may_wait, std::string_view name) {
  std::unique_lock lock(mutex_);
  // Called with the lock held. An event without a name counts as over its share, so it waits on
  // the soft limit alone.
  auto over_share = [&] {
    if (name.empty()) return true;
    const auto found = name_bytes_.find(name);
    return found != name_bytes_.end() && found->second > name_share_;
  };
  if (may_wait) {
    while (!closed_ && bytes_ > soft_limit_ && over_share()) {
      // Worked out anew each round, because a release may have moved the last progress, and with
      // it the deadline, forward.
      const Clock::time_point stalled_at = last_progress_ + stalled_after_;
      if (Clock::now() >= stalled_at) break;  // no page is taking anything: do not hold the emitter
      changed_.wait_until(lock, stalled_at);
    }
  }
  // Counted however the wait ended, so the total can go past the soft limit.
  bytes_ += bytes;
  if (!name.empty()) {
    auto found = name_bytes_.find(name);
    if (found == name_bytes_.end()) found = name_bytes_.emplace(std::string(name), 0).first;
    found->second += bytes;
  }
}

void EventBacklog::release(std::size_t bytes, bool taken_by_page, std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    // Clamped, since an unsigned count would wrap to a huge value below zero.
    bytes_ -= std::min(bytes, bytes_);
    if (!name.empty()) {
      if (auto found = name_bytes_.find(name); found != name_bytes_.end()) {
        found->second -= std::min(bytes, found->second);
        if (found->second == 0) name_bytes_.erase(found);
      }
    }
    if (bytes_ == 0) name_bytes_.clear();
    if (taken_by_page) last_progress_ = Clock::now();
  }
  // Wakes all, because waiters with different names wait for different conditions.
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
