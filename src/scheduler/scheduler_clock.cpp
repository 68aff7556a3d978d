#include "scheduler/scheduler_clock.hpp"

#include <atomic>
#include <chrono>

#include "common/clock.hpp"

namespace tessary::scheduler {
namespace {

class SystemClock final : public SchedulerClock {
 public:
  std::int64_t now_ms() override { return tessary::now_ms(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline_ms,
                  const std::function<bool()>& done) override {
    // Planned against the wall clock, waited on the steady clock, so that a wall-clock jump
    // shortens or lengthens at most one wait.
    const std::int64_t remaining = deadline_ms - now_ms();
    if (remaining <= 0) return done();
    return cv.wait_for(lock, std::chrono::milliseconds(remaining), done);
  }
};

SystemClock g_system_clock;
std::atomic<SchedulerClock*> g_clock{nullptr};

}  // namespace

SchedulerClock& scheduler_clock() {
  SchedulerClock* clock = g_clock.load();
  return clock ? *clock : g_system_clock;
}

void set_scheduler_clock(SchedulerClock* clock) { g_clock.store(clock); }

}  // namespace tessary::scheduler
