// The scheduler's view of the shared cron rules (common/cron_expression.hpp): the next run of a
// schedule from its stored expression and zone, and the host's zone for new schedules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/cron_expression.hpp"

namespace tessary::scheduler {

// Next run after now in epoch ms; none when the expression does not parse or never fires again.
inline std::optional<std::int64_t> compute_next_run_time(std::string_view cron_expression,
                                                         const std::optional<std::string>& timezone) {
  return cron::compute_next_run(cron_expression,
                                timezone ? std::optional<std::string_view>(*timezone) : std::nullopt);
}

// The IANA name of the host's zone, or "UTC".
inline std::string system_timezone() { return cron::system_timezone(); }

}  // namespace tessary::scheduler
