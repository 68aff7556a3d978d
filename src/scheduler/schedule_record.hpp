// The scheduler works on the records of the command interface: a schedule as its row holds it,
// one finished (or skipped) execution, and the time-out mode (db/models/schedule.hpp).
#pragma once

#include "db/models/schedule.hpp"

namespace tessary::scheduler {

using models::ScheduledCommand;
using models::ScheduleExecution;
using models::timeout_mode_from_db_str;
using models::TimeoutMode;

}  // namespace tessary::scheduler
