#include "db/models/settings.hpp"

#include "db/row_reader.hpp"

#include <limits>
#include <string>

namespace tessary::models {
namespace {

// The statements name the columns in field order, except the two provider columns, which come
// last; a column's position there is the index its read errors name.
constexpr bool is_trailing_column(std::string_view column) { return column == "ai_provider" || column == "ai_model"; }

// Calls visit(column name, member pointer) for the 43 columns in statement order.
template <typename Visit>
void for_each_column(Visit&& visit) {
#define TESSARY_SETTINGS_LEADING(type, member, key, factory) \
  if (!is_trailing_column(#member)) visit(std::string_view(#member), &Settings::member);
  TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_LEADING)
#undef TESSARY_SETTINGS_LEADING
#define TESSARY_SETTINGS_TRAILING(type, member, key, factory) \
  if (is_trailing_column(#member)) visit(std::string_view(#member), &Settings::member);
  TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_TRAILING)
#undef TESSARY_SETTINGS_TRAILING
}

const std::string& column_list() {
  static const std::string list = [] {
    std::string out;
    for_each_column([&](std::string_view column, auto) {
      if (!out.empty()) out += ", ";
      out += column;
    });
    return out;
  }();
  return list;
}

// NULL reads as the column's default; a value of another kind than the column's fails the read.
Status read_column(const sqlite::Statement& row, int column, std::string& out, std::string_view column_default) {
  if (row.is_null(column)) {
    out = std::string(column_default);
    return {};
  }
  auto text = db::read_text(row, column);
  if (!text) return fail(text.error());
  out = std::move(*text);
  return {};
}

// An integer must fit in 32 bits: a larger one fails the read rather than reading as the default,
// so that no later write puts the default over it unnoticed.
Status read_column(const sqlite::Statement& row, int column, std::int32_t& out, std::int32_t column_default) {
  out = column_default;
  if (row.is_null(column)) return {};
  auto stored = db::read_int32(row, column);
  if (!stored) return fail(stored.error());
  out = *stored;
  return {};
}

Status read_column(const sqlite::Statement& row, int column, bool& out, bool column_default) {
  std::int32_t value = column_default ? 1 : 0;
  if (auto read = read_column(row, column, value, value); !read) return read;
  out = value != 0;
  return {};
}

}  // namespace

void apply_settings_update(Settings& settings, const UpdateSettingsInput& input) {
#define TESSARY_SETTINGS_APPLY(type, member, key, factory) \
  if (input.member) settings.member = *input.member;
  TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_APPLY)
#undef TESSARY_SETTINGS_APPLY
}

std::string_view settings_select_sql() {
  static const std::string sql = "SELECT " + column_list() + " FROM settings WHERE id = 1";
  return sql;
}

std::string_view settings_column_list() { return column_list(); }

void bind_settings(sqlite::Statement& statement, const Settings& settings) {
  int parameter = 0;
  for_each_column([&](std::string_view, auto member) { statement.bind(++parameter, settings.*member); });
}

Result<Settings> settings_from_row(const sqlite::Statement& row) {
  // The column defaults are the factory values, except for the library shortcut.
  Settings column_defaults;
  column_defaults.hotkey_open_library = std::string(kHotkeyOpenLibraryColumnDefault);
  Settings settings;
  int column = 0;
  Status read;
  for_each_column([&](std::string_view, auto member) {
    if (read) read = read_column(row, column++, settings.*member, column_defaults.*member);
  });
  if (!read) return fail(read.error());
  return settings;
}

}  // namespace tessary::models
