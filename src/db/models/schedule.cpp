/*
 * Turns stored text into a time-out mode by exact comparison, with total as fallback.
 */
#include "db/models/schedule.hpp"

namespace tessary::models {

TimeoutMode timeout_mode_from_db_str(std::string_view text) {
  if (text == "idle") return TimeoutMode::kIdle;
  if (text == "none") return TimeoutMode::kNone;
  return TimeoutMode::kTotal;
}

}  // namespace tessary::models
