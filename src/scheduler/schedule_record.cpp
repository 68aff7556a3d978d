/*
 * Converts the time-out mode to and from its stored word; matching is exact and other words read
 * as total, so "Idle" gives total, not idle.
 */
#include "scheduler/schedule_record.hpp"

namespace tessary::scheduler {

TimeoutMode timeout_mode_from_db_str(std::string_view text) {
  if (text == "idle") return TimeoutMode::idle;
  if (text == "none") return TimeoutMode::none;
  return TimeoutMode::total;
}

std::string_view timeout_mode_to_db_str(TimeoutMode mode) {
  switch (mode) {
    case TimeoutMode::idle:
      return "idle";
    case TimeoutMode::none:
      return "none";
    case TimeoutMode::total:
      break;
  }
  return "total";
}

}  // namespace tessary::scheduler
