// The process-wide answer cache shared by the plan-usage commands: the last usage obtained, when
// it was stored and for how long it stays fresh (60 s after a success, 300 s after the endpoint
// said 429), and the flag that lets only one fetch run at a time. Calls that find a fetch under
// way answer the cached usage at once instead of waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tessary::commands {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline MonotonicClock system_monotonic_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

template <typename Usage>
class UsageCache {
 public:
  static constexpr std::chrono::seconds kFreshAfterSuccess{60};
  static constexpr std::chrono::seconds kFreshAfterRateLimit{300};

  explicit UsageCache(MonotonicClock now) : now_(std::move(now)) {}

  // The cached usage while its age in whole seconds is below its time to live; else a fetch
  // (one at a time) whose answer is returned; a call that meets a fetch under way gets the
  // cached usage at any age, or nothing.
  template <typename Fetch>
  std::optional<Usage> get(Fetch&& fetch) {
    {
      std::lock_guard lock(mutex_);
      if (entry_ && std::chrono::duration_cast<std::chrono::seconds>(now_() - entry_->stored) < entry_->ttl) {
        return entry_->usage;
      }
    }
    bool expected = false;
    if (!fetching_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return stale();
    // Cleared however the fetch ends, so a failed fetch never pins later calls to the cache.
    struct ClearFetching {
      std::atomic<bool>& flag;
      ~ClearFetching() { flag.store(false, std::memory_order_release); }
    } clear{fetching_};
    return fetch();
  }

  std::optional<Usage> stale() const {
    std::lock_guard lock(mutex_);
    if (!entry_) return std::nullopt;
    return entry_->usage;
  }

  // A successful answer: replaces the entry, fresh for 60 s.
  void store(Usage usage) {
    std::lock_guard lock(mutex_);
    entry_ = Entry{std::move(usage), now_(), kFreshAfterSuccess};
  }

  // HTTP 429: an existing entry is re-stamped now and stays fresh for 300 s; without one nothing
  // is stored, so the next call asks again.
  void back_off() {
    std::lock_guard lock(mutex_);
    if (!entry_) return;
    entry_->stored = now_();
    entry_->ttl = kFreshAfterRateLimit;
  }

  bool fetching() const { return fetching_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    Usage usage;
    std::chrono::steady_clock::time_point stored;
    std::chrono::seconds ttl;
  };

  MonotonicClock now_;
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
  std::atomic<bool> fetching_{false};
};

}  // namespace tessary::commands
