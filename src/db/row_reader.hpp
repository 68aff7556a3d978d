// Strict reading of one column of a result row, with the database layer's own error texts:
// "Invalid column type Null at index: 1, name: title" when the stored kind is not the one asked
// for, "Integer 5000000000 out of range at index 2" when a number does not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "common/sqlite_errors.hpp"

namespace tessary::db {

inline constexpr const char* kNoRows = "Query returned no rows";

using sqlite::column_type_error;

Result<std::string> read_text(const sqlite::Statement& row, int index);
Result<std::optional<std::string>> read_optional_text(const sqlite::Statement& row, int index);
Result<std::int64_t> read_int64(const sqlite::Statement& row, int index);
Result<std::optional<std::int64_t>> read_optional_int64(const sqlite::Statement& row, int index);
Result<std::int32_t> read_int32(const sqlite::Statement& row, int index);
Result<double> read_double(const sqlite::Statement& row, int index);
// An integer column read as a flag: any value other than 0 is true.
Result<bool> read_flag(const sqlite::Statement& row, int index);

// Steps to the first row of a single-row query: kNoRows when there is none.
Status step_single_row(sqlite::Statement& statement);

}  // namespace tessary::db
