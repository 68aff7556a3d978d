#include "bin/mcp_server/schedule_rows.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "common/sqlite_errors.hpp"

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

// The value types a column of `kind` may hold, as a set of bits (1 << SQLITE_INTEGER, ...).
constexpr unsigned accepted_types(Kind kind) {
  constexpr unsigned integer = 1u << SQLITE_INTEGER, real = 1u << SQLITE_FLOAT, text = 1u << SQLITE_TEXT,
                     null = 1u << SQLITE_NULL;
  switch (kind) {
    case Kind::text:
      return text;
    case Kind::optional_text:
    case Kind::text_or_total:
      return text | null;
    case Kind::integer:
    case Kind::integer32:
    case Kind::flag:
      return integer;
    case Kind::optional_integer:
    case Kind::optional_integer32:
      return integer | null;
    case Kind::number:
      return integer | real | null;
  }
  return 0;
}

bool within_32_bits(Kind kind) {
  return kind == Kind::integer32 || kind == Kind::optional_integer32 || kind == Kind::flag;
}

// Whether column `i`, holding `cell`, can be read as `kind`; the error names the column and the
// cause.
Status check_column(const sqlite::Statement& row, int i, sqlite3_value* cell, Kind kind) {
  int type = sqlite3_value_type(cell);
  if ((accepted_types(kind) >> type & 1u) == 0) {
    return fail(sqlite::column_type_error(row, i));
  }
  if (within_32_bits(kind) && type == SQLITE_INTEGER) {
    std::int64_t value = sqlite3_value_int64(cell);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
      return fail(sqlite::integer_range_error(value, i));
    }
  }
  return {};
}

// Whether every cell of the row can be read as its column's kind.
template <std::size_t N>
Status check_cells(const sqlite::Statement& row, const std::array<sqlite3_value*, N>& cells,
                   const std::array<Column, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (auto readable = check_column(row, static_cast<int>(i), cells[i], table[i].kind); !readable) return readable;
  }
  return {};
}

template <std::size_t N>
Status check_row(const sqlite::Statement& row, const std::array<Column, N>& table) {
  std::array<sqlite3_value*, N> cells{};
  for (std::size_t i = 0; i < N; ++i) cells[i] = sqlite3_column_value(row.handle(), static_cast<int>(i));
  return check_cells(row, cells, table);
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

// How a schedule stands in the list's text, one member a line at depth 1, escaped as the content
// of a JSON string: the text before each member's value, in the byte order of the member names,
// and the column each value comes from. Each prefix is copied as a whole block of kPrefixBlock
// bytes (one fixed-size move) and the end moved on by its length.
constexpr std::size_t kPrefixBlock = 48;

struct ListedSchedule {
  struct Member {
    std::array<char, kPrefixBlock> prefix{};
    std::size_t prefix_size = 0;
    std::size_t column = 0;
  };
  std::array<Member, 31> members;
  std::size_t prefix_bytes = 0;  // all prefixes and the closing line together
};

constexpr std::string_view kListedScheduleEnd = "\\n  }";

const ListedSchedule& listed_schedule() {
  static const ListedSchedule layout = [] {
    std::array<std::size_t, 31> indices{};
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    std::sort(indices.begin(), indices.end(), [](std::size_t a, std::size_t b) {
      return std::string_view(kScheduleTable[a].member) < std::string_view(kScheduleTable[b].member);
    });
    ListedSchedule listed;
    for (std::size_t k = 0; k < indices.size(); ++k) {
      // Plain ASCII names: nothing to escape.
      std::string prefix = k == 0 ? "{\\n    \\\"" : ",\\n    \\\"";
      prefix += kScheduleTable[indices[k]].member;
      prefix += "\\\": ";
      auto& member = listed.members[k];
      std::copy(prefix.begin(), prefix.end(), member.prefix.begin());  // every name leaves room
      member.prefix_size = prefix.size();
      member.column = indices[k];
      listed.prefix_bytes += prefix.size();
    }
    listed.prefix_bytes += kListedScheduleEnd.size();
    return listed;
  }();
  return layout;
}

char* write_bytes(char* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

// A cell already checked, of value type `type`, written as its value stands inside a tool
// result's text (strings escaped twice), at `out` with room for it.
char* write_cell(char* out, sqlite3_value* cell, int type, std::string_view text, const Column& column) {
  const bool is_null = type == SQLITE_NULL;
  switch (column.kind) {
    case Kind::text:
    case Kind::optional_text:
    case Kind::text_or_total:
      if (is_null) return write_bytes(out, column.kind == Kind::text_or_total ? "\\\"total\\\"" : "null");
      return write_json_string_twice(out, text);
    case Kind::flag:
      return write_bytes(out, sqlite3_value_int64(cell) != 0 ? "true" : "false");
    case Kind::number:
      return write_json_double(out, is_null ? column.if_null : sqlite3_value_double(cell));
    default:
      if (is_null) return write_bytes(out, "null");
      return write_json_integer(out, sqlite3_value_int64(cell));
  }
}

}  // namespace

Result<Json> schedule_from_row(const sqlite::Statement& row) { return object_from_row(row, kScheduleTable); }

Result<Json> execution_from_row(const sqlite::Statement& row) { return object_from_row(row, kExecutionTable); }

Status append_listed_schedule(std::string& out, const sqlite::Statement& row) {
  // Each cell is read once, checked against its column's kind in one test (the full check runs
  // only to name what is wrong), and the room for the whole object is made once. (The arrays are
  // filled below, not cleared first: clearing them took a sixth of this function's time.)
  std::array<sqlite3_value*, 31> cells;
  std::array<int, 31> types;
  std::array<std::string_view, 31> texts;
  const ListedSchedule& layout = listed_schedule();
  std::size_t room = layout.prefix_bytes + kPrefixBlock;
  bool readable = true;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = sqlite3_column_value(row.handle(), static_cast<int>(i));
    types[i] = sqlite3_value_type(cells[i]);
    const Kind kind = kScheduleTable[i].kind;
    readable = readable && (accepted_types(kind) >> types[i] & 1u) != 0;
    if (types[i] == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(cells[i]));
      texts[i] = std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(cells[i])));
      room += max_json_string_twice_bytes(texts[i].size());
    } else {
      texts[i] = {};
      room += kMaxJsonNumberBytes;
      if (within_32_bits(kind) && types[i] == SQLITE_INTEGER) {
        const std::int64_t value = sqlite3_value_int64(cells[i]);
        readable = readable && value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max();
      }
    }
  }
  if (!readable) {
    auto checked = check_cells(row, cells, kScheduleTable);
    return checked ? fail("Unreadable row") : checked;
  }
  const std::size_t used = out.size();
  out.resize_and_overwrite(used + room, [&](char* buffer, std::size_t) {
    char* end = buffer + used;
    for (const auto& member : layout.members) {
      std::memcpy(end, member.prefix.data(), kPrefixBlock);
      end += member.prefix_size;
      const std::size_t i = member.column;
      end = write_cell(end, cells[i], types[i], texts[i], kScheduleTable[i]);
    }
    end = write_bytes(end, kListedScheduleEnd);
    return static_cast<std::size_t>(end - buffer);
  });
  return {};
}

}  // namespace tessary::mcp
