// The error texts of a column that cannot be read as asked, shared by every strict row reader (the
// database layer's, the scheduler's and tessary-mcp's): "Invalid column type Null at index: 1,
// name: title" (the column's kind in the current row) and "Integer 5000000000 out of range at
// index 2".
#pragma once

#include <cstdint>
#include <string>

#include "common/sqlite.hpp"

namespace tessary::sqlite {

std::string column_type_error(const Statement& row, int column);
std::string integer_range_error(std::int64_t value, int column);

}  // namespace tessary::sqlite
