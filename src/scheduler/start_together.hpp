// Runs due at the same instant start together. Each first attempt gets a seat; its process is
// created and held before its program runs. Once every seat is taken or given up, the loop
// registers the held processes, writes all their running rows in one commit and releases them at
// once. So none of the burst's programs competes for the processors with a start still to come,
// and every run's row is on disk before its program starts (and so before its "schedule-started"
// is sent), at the cost of one disk sync for the whole burst.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/process_group.hpp"
#include "scheduler/run_registry.hpp"

namespace tessary::scheduler {

struct StartSeat {
  StartSeat(process::ExecHold& hold, std::string schedule) : schedule_id(std::move(schedule)) { held.hold = &hold; }
  // Not starting now (a confirmation, a condition or a chain comes first): counted out, once.
  void give_up();
  // The start is this seat's (its spawn counts the seat out itself if no child comes).
  void take() { taken.store(true); }

  process::HoldSeat held;
  const std::string schedule_id;
  std::atomic<std::int64_t> started_at{0};  // written by the run before its spawn
  std::atomic<RunToken> token{0};           // the run, when the loop registered its held process
  std::atomic<bool> taken{false};
};

class StartTogether {
 public:
  explicit StartTogether(const std::vector<std::string>& schedule_ids);
  StartSeat& seat(std::size_t index) { return seats_[index]; }
  // Waits (at most `limit`) for every seat, registers each held process, writes their rows in one
  // commit and releases them. A start that comes later runs on its own (registered by its run).
  void register_and_release(std::chrono::milliseconds limit);

 private:
  process::ExecHold hold_;
  std::deque<StartSeat> seats_;
};

}  // namespace tessary::scheduler
