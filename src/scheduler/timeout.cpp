#include "scheduler/timeout.hpp"

#include <cmath>
#include <limits>

namespace tessary::scheduler {
namespace {

// Rounded half away from zero; NaN and negatives give 0; too large saturates.
std::uint64_t round_to_count(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace

std::uint64_t compute_long_run_threshold(sqlite::Database& db, std::string_view schedule_id, TimeoutMode mode,
                                         std::int64_t timeout_seconds, double multiplier) {
  std::uint64_t threshold = kDefaultLongRunThresholdSeconds;
  auto statement = db.prepare_cached(
      "SELECT AVG(duration_ms) FROM (SELECT duration_ms FROM schedule_executions WHERE schedule_id = ?1 "
      "AND status = 'success' ORDER BY started_at DESC LIMIT 10)");
  if (statement) {
    statement->bind(1, schedule_id);
    auto row = statement->step();
    if (row && *row && !statement->is_null(0)) {
      const double average = statement->column_double(0);
      if (average > 0) threshold = round_to_count(multiplier * average / 1000.0);
    }
  }
  if (mode == TimeoutMode::kTotal && timeout_seconds > 0) {
    const std::uint64_t cap = round_to_count(static_cast<double>(timeout_seconds) * 0.9);
    if (cap > 0 && threshold >= cap) threshold = cap;
  }
  return threshold;
}

}  // namespace tessary::scheduler
