// Column probing for SQLite files that other tools own, so a reader can follow their schema
// across versions: a missing column is spliced into a SELECT as SQL NULL.
#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"

namespace tessary::agent_tracker {

// Column names of `table` (a constant of the calling reader); failures show as missing columns.
std::set<std::string> table_columns(sqlite::Database& db, std::string_view table);

// The first candidate that is a column of the set, else the text "NULL".
std::string resolve_column(const std::set<std::string>& columns, std::initializer_list<std::string_view> candidates);

}  // namespace tessary::agent_tracker
