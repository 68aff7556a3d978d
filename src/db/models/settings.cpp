#include "db/models/settings.hpp"

#include "db/row_reader.hpp"

#include <limits>
#include <string>

namespace tessary::models {
namespace {

#define TESSARY_SETTINGS_COLUMN(type, member, key, factory) #member ", "
constexpr std::string_view kColumnsWithTrailingSeparator = TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_COLUMN);
#undef TESSARY_SETTINGS_COLUMN

constexpr std::string_view kColumnList =
    kColumnsWithTrailingSeparator.substr(0, kColumnsWithTrailingSeparator.size() - 2);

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

// An integer outside the 32-bit range reads as the default.
Status read_column(const sqlite::Statement& row, int column, std::int32_t& out, std::int32_t column_default) {
  out = column_default;
  if (row.is_null(column)) return {};
  auto stored = db::read_int64(row, column);
  if (!stored) return fail(stored.error());
  if (*stored >= std::numeric_limits<std::int32_t>::min() && *stored <= std::numeric_limits<std::int32_t>::max()) {
    out = static_cast<std::int32_t>(*stored);
  }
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
  static const std::string sql = "SELECT " + std::string(kColumnList) + " FROM settings WHERE id = 1";
  return sql;
}

std::string_view settings_column_list() { return kColumnList; }

Result<Settings> settings_from_row(const sqlite::Statement& row) {
  // The column defaults are the factory values, except for the library shortcut.
  Settings column_defaults;
  column_defaults.hotkey_open_library = std::string(kHotkeyOpenLibraryColumnDefault);
  Settings settings;
  int column = 0;
#define TESSARY_SETTINGS_READ(type, member, key, factory)                                     \
  if (auto read = read_column(row, column++, settings.member, column_defaults.member); !read) \
    return fail(read.error());
  TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_READ)
#undef TESSARY_SETTINGS_READ
  return settings;
}

}  // namespace tessary::models
