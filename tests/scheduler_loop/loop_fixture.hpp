// Shared set-up of the loop tests: one database per test process, a hand-moved clock, the
// command router with the scheduler's commands, and the loop started with an event recorder.
// Runs use real shells (/bin/sh as the login shell).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/router.hpp"
#include "app/runtime.hpp"
#include "scheduler/scheduler_clock.hpp"
#include "support/temp_home.hpp"

namespace tessary::scheduler::testing {

// Time moves only when the test moves it; waits poll every 2 ms of real time.
class FakeClock final : public SchedulerClock {
 public:
  std::int64_t now_ms() override { return now_.load(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline_ms,
                  const std::function<bool()>& done) override;
  void set(std::int64_t ms) { now_.store(ms); }
  void advance(std::int64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<std::int64_t> now_{0};
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

// 2030-01-01T00:00:10Z: ten seconds into a minute.
inline constexpr std::int64_t kStart = 1893456010000;
inline constexpr std::int64_t kMinute = 60'000;

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Calls a command through the router; fails the test on an error.
  nlohmann::json call(std::string_view name, nlohmann::json args = nlohmann::json::object());
  // The error text of a command that must fail.
  std::string call_error(std::string_view name, nlohmann::json args = nlohmann::json::object());
  // create_schedule with `input` merged over name, command and an every-minute expression.
  nlohmann::json create(const std::string& command, nlohmann::json extra = nlohmann::json::object());

  void start_loop();
  std::vector<Event> events(std::string_view name) const;
  // Waits (real time, up to 20 s) for the condition.
  static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Executions of a schedule, oldest first, as stored rows.
  static std::vector<nlohmann::json> executions(const std::string& schedule_id);
  static nlohmann::json schedule_row(const std::string& schedule_id);

  FakeClock clock_;
  std::optional<tessary::testing::TempHome> home_;
  std::unique_ptr<app::Runtime> runtime_;
  std::unique_ptr<app::Router> router_;
  mutable std::mutex events_mutex_;
  std::vector<Event> events_;
};

}  // namespace tessary::scheduler::testing
