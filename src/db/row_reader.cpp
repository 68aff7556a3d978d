/*
 * Reads single columns by checking the kind SQLite stored before fetching the value, because
 * SQLite's own getters would convert, turning the text 'abc' into the integer 0. The narrower
 * readers call the wider ones, flag to 32-bit to 64-bit, so the first error comes back unchanged.
 * The statement must already stand on a row.
 */
#include "db/row_reader.hpp"

#include <limits>

namespace tessary::db {
namespace {

int kind(const sqlite::Statement& row, int index) { return sqlite3_column_type(row.handle(), index); }

}  // namespace

Result<std::string> read_text(const sqlite::Statement& row, int index) {
  if (kind(row, index) != SQLITE_TEXT) return fail(sqlite::column_type_error(row, index));
  return row.column_text(index);
}

Result<std::optional<std::string>> read_optional_text(const sqlite::Statement& row, int index) {
  // NULL has to be caught here, since read_text would refuse it as a wrong kind.
  if (kind(row, index) == SQLITE_NULL) return std::optional<std::string>();
  auto text = read_text(row, index);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> read_int64(const sqlite::Statement& row, int index) {
  if (kind(row, index) != SQLITE_INTEGER) return fail(sqlite::column_type_error(row, index));
  return row.column_int(index);
}

Result<std::optional<std::int64_t>> read_optional_int64(const sqlite::Statement& row, int index) {
  if (kind(row, index) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto value = read_int64(row, index);
  if (!value) return fail(value.error());
  return std::optional<std::int64_t>(*value);
}

Result<std::int32_t> read_int32(const sqlite::Statement& row, int index) {
  auto value = read_int64(row, index);
  if (!value) return fail(value.error());
  // The check comes before the cast, which would turn 4294967296 into 0.
  if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
    return fail(sqlite::integer_range_error(*value, index));
  }
  return static_cast<std::int32_t>(*value);
}

Result<double> read_double(const sqlite::Statement& row, int index) {
  const int type = kind(row, index);
  // Whole numbers are accepted too, so a stored 2 reads as 2.0; text and NULL fail.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(sqlite::column_type_error(row, index));
  return row.column_double(index);
}

Result<bool> read_flag(const sqlite::Statement& row, int index) {
  auto value = read_int32(row, index);
  if (!value) return fail(value.error());
  return *value != 0;
}

Status step_single_row(sqlite::Statement& statement) {
  auto row = statement.step();
  if (!row) return fail(row.error());
  // A step can succeed and still find no row, which counts as an error here.
  if (!*row) return fail(kNoRows);
  return {};
}

}  // namespace tessary::db
