// Runs due at the same instant start together. Each first attempt gets a seat; its process is
// created and held before its program runs. Once every seat is taken or given up, the loop
// registers the held processes, writes all their running rows in one commit, announces each of
// them ("schedule-started") and releases them at once. So none of the burst's programs competes
// for the processors with a start still to come or with the announcements, every run's row is on
// disk before its start is announced and before its program runs, at the cost of one disk sync
// for the whole burst; and a run's own events (its output, its result) come after its start's,
// because the run's thread waits in the start until the release.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/process_group.hpp"
#include "scheduler/run_engine.hpp"
#include "scheduler/run_registry.hpp"
#include "scheduler/schedule_record.hpp"

namespace tessary::scheduler {

struct StartSeat {
  StartSeat(process::ExecHold& hold, const ScheduledCommand& schedule)
      : schedule_id(schedule.id), name(schedule.name), command(schedule.command) {
    held.hold = &hold;
  }
  // Not starting now (a confirmation, a condition or a chain comes first): counted out, once.
  void give_up();
  // The start is this seat's (its spawn counts the seat out itself if no child comes).
  void take() { taken.store(true); }
  // Whether the loop registered this seat's held process and announced its start: the run's own
  // thread then neither registers it nor announces it again.
  bool announced() const { return token.load() != 0; }

  process::HoldSeat held;
  const std::string schedule_id;
  const std::string name;
  const std::string command;
  std::atomic<std::int64_t> started_at{0};  // written by the run before its spawn
  // Written by the run before its spawn; read by the loop only once it saw the held process.
  std::string execution_id;
  std::string trigger;
  std::atomic<RunToken> token{0};           // the run, when the loop registered its held process
  std::atomic<bool> taken{false};
};

class StartTogether {
 public:
  StartTogether(const std::vector<const ScheduledCommand*>& schedules, EventSink emit);
  StartSeat& seat(std::size_t index) { return seats_[index]; }
  // Waits (at most `limit`) for every seat, registers each held process, writes their rows in one
  // commit, announces them and releases them. A start that comes later runs on its own
  // (registered and announced by its run).
  void register_and_release(std::chrono::milliseconds limit);

 private:
  process::ExecHold hold_;
  std::deque<StartSeat> seats_;
  EventSink emit_;
};

}  // namespace tessary::scheduler
