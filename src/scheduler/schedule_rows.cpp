/*
 * Turns a stored row into a ScheduledCommand and looks one up by id. The column indexes follow the
 * order of kScheduleColumns, so a change to that list must be matched here. The first failed
 * READ_INTO ends the mapping with its error, which load_schedule_by_id drops in favour of an empty
 * result.
 */
#include "scheduler/schedule_rows.hpp"

#include <fmt/format.h>

#include <limits>

#include "common/sqlite_errors.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace tessary::scheduler {
namespace {

// REAL or INTEGER as a number, or none for NULL.
Result<std::optional<double>> read_optional_double(const sqlite::Statement& row, int column) {
  // NULL is tested first so that a missing value stays distinct from a failed read, which is
  // passed on as an error.
  if (row.is_null(column)) return std::optional<double>();
  auto value = db::read_double(row, column);
  if (!value) return fail(value.error());
  return std::optional<double>(*value);
}

// The return leaves the function that uses the macro, so that function must return a Result. The
// do-while makes the macro a single statement, and `expr` is evaluated once.
#define READ_INTO(target, expr)            \
  do {                                     \
    auto value_ = (expr);                  \
    if (!value_) return fail(value_.error()); \
    target = std::move(*value_);           \
  } while (false)

}  // namespace

Result<ScheduledCommand> row_to_schedule(const sqlite::Statement& row) {
  ScheduledCommand s;
  READ_INTO(s.id, db::read_text(row, 0));
  READ_INTO(s.name, db::read_text(row, 1));
  READ_INTO(s.command, db::read_text(row, 2));
  READ_INTO(s.snippet_id, db::read_optional_text(row, 3));
  READ_INTO(s.working_directory, db::read_text(row, 4));
  READ_INTO(s.cron_expression, db::read_text(row, 5));
  READ_INTO(s.is_enabled, db::read_flag(row, 6));
  READ_INTO(s.timeout_seconds, db::read_int64(row, 7));
  READ_INTO(s.require_confirm, db::read_flag(row, 8));
  READ_INTO(s.env_vars, db::read_optional_text(row, 9));
  READ_INTO(s.retry_count, db::read_int32(row, 10));
  READ_INTO(s.retry_interval_seconds, db::read_int64(row, 11));
  READ_INTO(s.notify_on_success, db::read_flag(row, 12));
  READ_INTO(s.notify_on_failure, db::read_flag(row, 13));
  READ_INTO(s.owner_id, db::read_text(row, 14));
  READ_INTO(s.created_at, db::read_int64(row, 15));
  READ_INTO(s.updated_at, db::read_int64(row, 16));
  READ_INTO(s.last_run_at, db::read_optional_int64(row, 17));
  READ_INTO(s.next_run_at, db::read_optional_int64(row, 18));
  READ_INTO(s.last_status, db::read_optional_text(row, 19));
  READ_INTO(s.timezone, db::read_optional_text(row, 20));
  READ_INTO(s.on_success_schedule_id, db::read_optional_text(row, 21));
  READ_INTO(s.on_failure_schedule_id, db::read_optional_text(row, 22));
  READ_INTO(s.condition_command, db::read_optional_text(row, 23));
  // Shared by several nullable columns: each default has to be applied before the next READ_INTO
  // overwrites the value.
  std::optional<std::int64_t> optional_int;
  READ_INTO(optional_int, db::read_optional_int64(row, 24));
  // Only NULL becomes 30; a stored 0 stays 0.
  s.condition_timeout_seconds = optional_int.value_or(30);
  READ_INTO(s.flow_group_id, db::read_optional_text(row, 25));
  std::optional<double> optional_real;
  READ_INTO(optional_real, read_optional_double(row, 26));
  s.flow_x = optional_real.value_or(0.0);
  READ_INTO(optional_real, read_optional_double(row, 27));
  s.flow_y = optional_real.value_or(0.0);
  READ_INTO(s.failure_pattern, db::read_optional_text(row, 28));
  READ_INTO(optional_int, db::read_optional_int64(row, 29));
  // The column is read as 64 bits and then held to the 32-bit range: 2147483648 fails the whole
  // row, while 2 passes and counts as true below.
  if (optional_int && (*optional_int < std::numeric_limits<std::int32_t>::min() ||
                       *optional_int > std::numeric_limits<std::int32_t>::max())) {
    return fail(sqlite::integer_range_error(*optional_int, 29));
  }
  s.failure_pattern_is_regex = optional_int.value_or(0) != 0;
  // No READ_INTO here: a column that cannot be read, NULL included, gives the total mode instead
  // of failing the row.
  auto mode = db::read_text(row, 30);
  s.timeout_mode = timeout_mode_from_db_str(mode ? *mode : "total");
  READ_INTO(optional_int, db::read_optional_int64(row, 31));
  s.idle_timeout_seconds = optional_int.value_or(180);
  READ_INTO(optional_real, read_optional_double(row, 32));
  s.long_run_multiplier = optional_real.value_or(2.0);
  return s;
}

#undef READ_INTO

std::optional<ScheduledCommand> load_schedule_by_id(std::string_view schedule_id) {
  // Declared before the statement, so it is destroyed after it and the lock covers the whole read.
  auto db = db::lock_database();
  static const std::string sql = fmt::format("SELECT {} FROM scheduled_commands WHERE id = ?1", kScheduleColumns);
  auto statement = db->prepare_cached(sql);
  if (!statement) return std::nullopt;
  statement->bind(1, schedule_id);
  auto stepped = statement->step();
  // A step can fail, find no row or stand on a row; only the last leaves columns for
  // row_to_schedule to read.
  if (!stepped || !*stepped) return std::nullopt;
  auto schedule = row_to_schedule(*statement);
  if (!schedule) return std::nullopt;
  return std::move(*schedule);
}

}  // namespace tessary::scheduler
