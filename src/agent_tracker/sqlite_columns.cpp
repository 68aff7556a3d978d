// PRAGMA table_info lists one row per column; its result column 1 is the column name.
#include "agent_tracker/sqlite_columns.hpp"

namespace tessary::agent_tracker {

// Lists a table's column names as a set, from which resolve_column picks the text a reader puts
// into its SELECT. A step that fails ends the loop like the last row does, so the names gathered
// up to then are returned.
std::set<std::string> table_columns(sqlite::Database& db, std::string_view table) {
  std::set<std::string> names;
  auto statement = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!statement) return names;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (sqlite3_column_type(statement->handle(), 1) != SQLITE_TEXT) continue;
    names.insert(statement->column_text(1));
  }
  return names;
}

// The order of candidates is the preference: columns {a, b} with candidates {c, b, a} give "b".
std::string resolve_column(const std::set<std::string>& columns, std::initializer_list<std::string_view> candidates) {
  for (auto candidate : candidates) {
    if (columns.contains(std::string(candidate))) return std::string(candidate);
  }
  return "NULL";
}

}  // namespace tessary::agent_tracker
