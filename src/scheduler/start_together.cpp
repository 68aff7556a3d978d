#include "scheduler/start_together.hpp"

namespace tessary::scheduler {

void StartSeat::give_up() {
  if (!taken.exchange(true)) held.hold->count_out();
}

StartTogether::StartTogether(const std::vector<const ScheduledCommand*>& schedules, EventSink emit)
    : hold_(static_cast<int>(schedules.size())), emit_(std::move(emit)) {
  for (const ScheduledCommand* schedule : schedules) seats_.emplace_back(hold_, *schedule);
}

void StartTogether::register_and_release(std::chrono::milliseconds limit) {
  hold_.wait_for_all(limit);
  // A process held now cannot start before the release below, so its run finds its token set.
  std::vector<RunToken> registered;
  for (auto& seat : seats_) {
    const int pid = seat.held.held_pid();
    if (pid <= 0) continue;
    const RunToken token =
        register_run({seat.schedule_id, seat.execution_id, seat.trigger, pid, seat.started_at.load()}, RunKind::command);
    seat.token.store(token);
    registered.push_back(token);
  }
  publish_running_rows(registered);
  for (auto& seat : seats_) {
    if (seat.announced()) announce_start(emit_, seat.schedule_id, seat.started_at.load(), seat.name, seat.command);
  }
  hold_.release();
}

}  // namespace tessary::scheduler
