#include "scheduler/schedule_rows.hpp"

#include <fmt/format.h>

#include <limits>

#include "db/connection.hpp"

namespace tessary::scheduler {
namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

class RowReader {
 public:
  explicit RowReader(const sqlite::Statement& row) : row_(row) {}

  Result<std::string> text(int column) const {
    if (type(column) != SQLITE_TEXT) return type_error(column);
    return row_.column_text(column);
  }
  Result<std::optional<std::string>> optional_text(int column) const {
    if (type(column) == SQLITE_NULL) return std::optional<std::string>();
    if (type(column) != SQLITE_TEXT) return type_error(column);
    return std::optional<std::string>(row_.column_text(column));
  }
  Result<std::int64_t> int64(int column) const {
    if (type(column) != SQLITE_INTEGER) return type_error(column);
    return row_.column_int(column);
  }
  Result<std::int32_t> int32(int column) const {
    auto value = int64(column);
    if (!value) return fail(value.error());
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
      return fail(fmt::format("Integer {} out of range at index {}", *value, column));
    }
    return static_cast<std::int32_t>(*value);
  }
  Result<std::optional<std::int64_t>> optional_int64(int column) const {
    if (type(column) == SQLITE_NULL) return std::optional<std::int64_t>();
    auto value = int64(column);
    if (!value) return fail(value.error());
    return std::optional<std::int64_t>(*value);
  }
  Result<std::optional<double>> optional_double(int column) const {
    if (type(column) == SQLITE_NULL) return std::optional<double>();
    if (type(column) != SQLITE_INTEGER && type(column) != SQLITE_FLOAT) return type_error(column);
    return std::optional<double>(row_.column_double(column));
  }

 private:
  int type(int column) const { return sqlite3_column_type(row_.handle(), column); }
  std::unexpected<std::string> type_error(int column) const {
    return fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type(column)), column,
                            row_.column_name(column)));
  }
  const sqlite::Statement& row_;
};

#define READ_INTO(target, expr)            \
  do {                                     \
    auto value_ = (expr);                  \
    if (!value_) return fail(value_.error()); \
    target = std::move(*value_);           \
  } while (false)

}  // namespace

Result<ScheduledCommand> row_to_schedule(const sqlite::Statement& row) {
  RowReader r(row);
  ScheduledCommand s;
  READ_INTO(s.id, r.text(0));
  READ_INTO(s.name, r.text(1));
  READ_INTO(s.command, r.text(2));
  READ_INTO(s.snippet_id, r.optional_text(3));
  READ_INTO(s.working_directory, r.text(4));
  READ_INTO(s.cron_expression, r.text(5));
  std::int32_t flag = 0;
  READ_INTO(flag, r.int32(6));
  s.is_enabled = flag != 0;
  READ_INTO(s.timeout_seconds, r.int64(7));
  READ_INTO(flag, r.int32(8));
  s.require_confirm = flag != 0;
  READ_INTO(s.env_vars, r.optional_text(9));
  READ_INTO(s.retry_count, r.int32(10));
  READ_INTO(s.retry_interval_seconds, r.int64(11));
  READ_INTO(flag, r.int32(12));
  s.notify_on_success = flag != 0;
  READ_INTO(flag, r.int32(13));
  s.notify_on_failure = flag != 0;
  READ_INTO(s.owner_id, r.text(14));
  READ_INTO(s.created_at, r.int64(15));
  READ_INTO(s.updated_at, r.int64(16));
  READ_INTO(s.last_run_at, r.optional_int64(17));
  READ_INTO(s.next_run_at, r.optional_int64(18));
  READ_INTO(s.last_status, r.optional_text(19));
  READ_INTO(s.timezone, r.optional_text(20));
  READ_INTO(s.on_success_schedule_id, r.optional_text(21));
  READ_INTO(s.on_failure_schedule_id, r.optional_text(22));
  READ_INTO(s.condition_command, r.optional_text(23));
  std::optional<std::int64_t> optional_int;
  READ_INTO(optional_int, r.optional_int64(24));
  s.condition_timeout_seconds = optional_int.value_or(30);
  READ_INTO(s.flow_group_id, r.optional_text(25));
  std::optional<double> optional_real;
  READ_INTO(optional_real, r.optional_double(26));
  s.flow_x = optional_real.value_or(0.0);
  READ_INTO(optional_real, r.optional_double(27));
  s.flow_y = optional_real.value_or(0.0);
  READ_INTO(s.failure_pattern, r.optional_text(28));
  READ_INTO(optional_int, r.optional_int64(29));
  if (optional_int && (*optional_int < std::numeric_limits<std::int32_t>::min() ||
                       *optional_int > std::numeric_limits<std::int32_t>::max())) {
    return fail(fmt::format("Integer {} out of range at index {}", *optional_int, 29));
  }
  s.failure_pattern_is_regex = optional_int.value_or(0) != 0;
  auto mode = r.text(30);
  s.timeout_mode = timeout_mode_from_db_str(mode ? *mode : "total");
  READ_INTO(optional_int, r.optional_int64(31));
  s.idle_timeout_seconds = optional_int.value_or(180);
  READ_INTO(optional_real, r.optional_double(32));
  s.long_run_multiplier = optional_real.value_or(2.0);
  return s;
}

#undef READ_INTO

std::optional<ScheduledCommand> load_schedule_by_id(std::string_view schedule_id) {
  auto db = db::lock_database();
  static const std::string sql = fmt::format("SELECT {} FROM scheduled_commands WHERE id = ?1", kScheduleColumns);
  auto statement = db->prepare_cached(sql);
  if (!statement) return std::nullopt;
  statement->bind(1, schedule_id);
  auto stepped = statement->step();
  if (!stepped || !*stepped) return std::nullopt;
  auto schedule = row_to_schedule(*statement);
  if (!schedule) return std::nullopt;
  return std::move(*schedule);
}

}  // namespace tessary::scheduler
