#include "bin/mcp_server/schedule_rows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace tessary::mcp {
namespace {

// How one column becomes one member.
enum class Kind {
  text,                // TEXT
  optional_text,       // TEXT or NULL
  integer,             // INTEGER
  optional_integer,    // INTEGER or NULL
  integer32,           // INTEGER within 32 bits
  optional_integer32,  // the same, or NULL
  flag,                // INTEGER within 32 bits, true when not 0
  number,              // REAL or INTEGER as a floating-point number; NULL gives the default
  text_or_total,       // TEXT; NULL gives "total"
};

struct Column {
  const char* member;
  Kind kind;
  double if_null = 0.0;
};

// In the order of kScheduleColumns.
constexpr std::array<Column, 31> kScheduleTable{{
    {"id", Kind::text},
    {"name", Kind::text},
    {"command", Kind::text},
    {"snippetId", Kind::optional_text},
    {"workingDirectory", Kind::text},
    {"cronExpression", Kind::text},
    {"isEnabled", Kind::flag},
    {"timeoutSeconds", Kind::integer},
    {"requireConfirm", Kind::flag},
    {"envVars", Kind::optional_text},
    {"retryCount", Kind::integer32},
    {"retryIntervalSeconds", Kind::integer},
    {"notifyOnSuccess", Kind::flag},
    {"notifyOnFailure", Kind::flag},
    {"ownerId", Kind::text},
    {"createdAt", Kind::integer},
    {"updatedAt", Kind::integer},
    {"lastRunAt", Kind::optional_integer},
    {"nextRunAt", Kind::optional_integer},
    {"lastStatus", Kind::optional_text},
    {"timezone", Kind::optional_text},
    {"onSuccessScheduleId", Kind::optional_text},
    {"onFailureScheduleId", Kind::optional_text},
    {"conditionCommand", Kind::optional_text},
    {"conditionTimeoutSeconds", Kind::optional_integer},
    {"flowGroupId", Kind::optional_text},
    {"flowX", Kind::number, 0.0},
    {"flowY", Kind::number, 0.0},
    {"timeoutMode", Kind::text_or_total},
    {"idleTimeoutSeconds", Kind::optional_integer},
    {"longRunMultiplier", Kind::number, 2.0},
}};

// In the order of kExecutionColumns.
constexpr std::array<Column, 14> kExecutionTable{{
    {"id", Kind::text},
    {"scheduleId", Kind::text},
    {"startedAt", Kind::integer},
    {"finishedAt", Kind::integer},
    {"durationMs", Kind::integer},
    {"exitCode", Kind::optional_integer32},
    {"stdout", Kind::optional_text},
    {"stderr", Kind::optional_text},
    {"status", Kind::text},
    {"attempt", Kind::integer32},
    {"triggerSource", Kind::text},
    {"parentExecutionId", Kind::optional_text},
    {"chainDepth", Kind::integer32},
    {"conditionOutput", Kind::optional_text},
}};

const char* type_name(int type) {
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

bool nullable(Kind kind) {
  return kind == Kind::optional_text || kind == Kind::optional_integer || kind == Kind::optional_integer32 ||
         kind == Kind::number || kind == Kind::text_or_total;
}

// Whether column `i` can be read as `kind`; the error names the column and the cause.
Status check_column(const sqlite::Statement& row, int i, Kind kind) {
  int type = sqlite3_column_type(row.handle(), i);
  auto mismatch = [&] {
    return fail(std::string("Invalid column type ") + type_name(type) + " at index: " + std::to_string(i) +
                ", name: " + row.column_name(i));
  };
  if (type == SQLITE_NULL) return nullable(kind) ? Status{} : mismatch();
  switch (kind) {
    case Kind::text:
    case Kind::optional_text:
    case Kind::text_or_total:
      return type == SQLITE_TEXT ? Status{} : mismatch();
    case Kind::integer:
    case Kind::optional_integer:
      return type == SQLITE_INTEGER ? Status{} : mismatch();
    case Kind::number:
      return type == SQLITE_INTEGER || type == SQLITE_FLOAT ? Status{} : mismatch();
    case Kind::integer32:
    case Kind::optional_integer32:
    case Kind::flag: {
      if (type != SQLITE_INTEGER) return mismatch();
      std::int64_t value = row.column_int(i);
      if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return fail("Integer " + std::to_string(value) + " out of range at index " + std::to_string(i));
      }
      return {};
    }
  }
  return mismatch();
}

template <std::size_t N>
Status check_row(const sqlite::Statement& row, const std::array<Column, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (auto readable = check_column(row, static_cast<int>(i), table[i].kind); !readable) return readable;
  }
  return {};
}

// The member value of a column already checked.
Json column_json(const sqlite::Statement& row, int i, const Column& column) {
  bool is_null = sqlite3_column_type(row.handle(), i) == SQLITE_NULL;
  switch (column.kind) {
    case Kind::text:
    case Kind::optional_text:
      return is_null ? Json(nullptr) : Json(row.column_text(i));
    case Kind::text_or_total:
      return is_null ? Json("total") : Json(row.column_text(i));
    case Kind::integer:
    case Kind::optional_integer:
    case Kind::integer32:
    case Kind::optional_integer32:
      return is_null ? Json(nullptr) : Json(row.column_int(i));
    case Kind::flag:
      return Json(row.column_int(i) != 0);
    case Kind::number:
      return Json(is_null ? column.if_null : row.column_double(i));
  }
  return Json(nullptr);
}

template <std::size_t N>
Result<Json> object_from_row(const sqlite::Statement& row, const std::array<Column, N>& table) {
  if (auto readable = check_row(row, table); !readable) return fail(readable.error());
  Json object = Json::object();
  for (std::size_t i = 0; i < N; ++i) object[table[i].member] = column_json(row, static_cast<int>(i), table[i]);
  return object;
}

// Column indices of the schedule table in the byte order of their member names.
const std::array<int, 31>& schedule_members_in_order() {
  static const auto order = [] {
    std::array<int, 31> indices{};
    for (int i = 0; i < 31; ++i) indices[static_cast<std::size_t>(i)] = i;
    std::sort(indices.begin(), indices.end(), [](int a, int b) {
      return std::string_view(kScheduleTable[static_cast<std::size_t>(a)].member) <
             std::string_view(kScheduleTable[static_cast<std::size_t>(b)].member);
    });
    return indices;
  }();
  return order;
}

// A column already checked, written as its value stands inside a tool result's text (strings
// escaped twice).
void append_column(std::string& out, const sqlite::Statement& row, int i, const Column& column) {
  bool is_null = sqlite3_column_type(row.handle(), i) == SQLITE_NULL;
  switch (column.kind) {
    case Kind::text:
    case Kind::optional_text:
    case Kind::text_or_total: {
      if (is_null) {
        out += column.kind == Kind::text_or_total ? "\\\"total\\\"" : "null";
        return;
      }
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), i));
      append_json_string_twice(out,
                               std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), i))));
      return;
    }
    case Kind::flag:
      out += row.column_int(i) != 0 ? "true" : "false";
      return;
    case Kind::number:
      append_pretty(out, Json(is_null ? column.if_null : row.column_double(i)), 0);  // digits only
      return;
    default: {
      if (is_null) {
        out += "null";
        return;
      }
      char digits[24];
      auto [end, error] = std::to_chars(digits, digits + sizeof digits, row.column_int(i));
      out.append(digits, static_cast<std::size_t>(end - digits));
    }
  }
}

}  // namespace

Result<Json> schedule_from_row(const sqlite::Statement& row) { return object_from_row(row, kScheduleTable); }

Result<Json> execution_from_row(const sqlite::Statement& row) { return object_from_row(row, kExecutionTable); }

Status append_pretty_schedule_escaped(std::string& out, const sqlite::Statement& row, int depth) {
  if (auto readable = check_row(row, kScheduleTable); !readable) return readable;
  const std::string indent(static_cast<std::size_t>(2 * (depth + 1)), ' ');
  out += '{';
  bool first = true;
  for (int i : schedule_members_in_order()) {
    const Column& column = kScheduleTable[static_cast<std::size_t>(i)];
    out += first ? "\\n" : ",\\n";
    first = false;
    out += indent;
    out += "\\\"";
    out += column.member;  // plain ASCII names: nothing to escape
    out += "\\\": ";
    append_column(out, row, i, column);
  }
  out += "\\n";
  out.append(static_cast<std::size_t>(2 * depth), ' ');
  out += '}';
  return {};
}

}  // namespace tessary::mcp
