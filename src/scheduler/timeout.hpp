// Time-out modes and the long-run threshold. The waiting itself happens in the run engine's loop;
// this file holds the rules it follows and the texts of a timed-out run.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/sqlite.hpp"
#include "scheduler/schedule_record.hpp"

namespace tessary::scheduler {

inline constexpr std::string_view kIdleTimeoutText =
    "[idle-timeout] Process killed \xE2\x80\x94 no output within the configured idle interval.";
inline constexpr std::string_view kTotalTimeoutText = "Process timed out";

// Used when a schedule has no successful history (or the query fails).
inline constexpr std::uint64_t kDefaultLongRunThresholdSeconds = 300;

// Seconds after which a run counts as long-running: `multiplier` times the average duration of
// the schedule's last 10 successful runs (rounded half away from zero), else 300; in the total
// mode with a positive limit, at most 90 % of that limit. The caller holds the database lock.
std::uint64_t compute_long_run_threshold(sqlite::Database& db, std::string_view schedule_id, TimeoutMode mode,
                                         std::int64_t timeout_seconds, double multiplier);

}  // namespace tessary::scheduler
