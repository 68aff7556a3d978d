// The time the scheduler plans with: "now" in epoch milliseconds and a wait that ends at a given
// instant or when its condition holds. The process uses the system clock; tests install a clock
// they move by hand, so that due times, retry pauses and confirmation waits need no real waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tessary::scheduler {

class SchedulerClock {
 public:
  virtual ~SchedulerClock() = default;
  virtual std::int64_t now_ms() = 0;
  // Waits on `cv` (with `lock` held on entry and exit) until `done()` or until now >= deadline_ms.
  // Returns done().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline_ms,
                          const std::function<bool()>& done) = 0;
};

// The clock in use (the system clock unless one was installed).
SchedulerClock& scheduler_clock();
// Installs a clock (nullptr: the system clock again). The clock must outlive every use.
void set_scheduler_clock(SchedulerClock* clock);

}  // namespace tessary::scheduler
