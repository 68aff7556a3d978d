#include "db/models/settings.hpp"

#include <cstddef>
#include <limits>
#include <type_traits>

namespace tessary::models {
namespace {

#define TESSARY_SETTINGS_COLUMN(type, member, key, factory) #member ", "
constexpr std::string_view kColumnsWithTrailingSeparator = TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_COLUMN);
#undef TESSARY_SETTINGS_COLUMN

constexpr std::string_view kColumnList =
    kColumnsWithTrailingSeparator.substr(0, kColumnsWithTrailingSeparator.size() - 2);

#define TESSARY_SETTINGS_COLUMN(type, member, key, factory) #member ", "
constexpr std::string_view kSelectSql =
    "SELECT " TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_COLUMN) "id FROM settings WHERE id = 1";
#undef TESSARY_SETTINGS_COLUMN

void read_column(const sqlite::Statement& row, int column, std::string& out, std::string_view column_default) {
  out = row.is_null(column) ? std::string(column_default) : row.column_text(column);
}

void read_column(const sqlite::Statement& row, int column, bool& out, bool column_default) {
  out = row.is_null(column) ? column_default : row.column_int(column) != 0;
}

void read_column(const sqlite::Statement& row, int column, std::int32_t& out, std::int32_t column_default) {
  out = column_default;
  if (row.is_null(column)) return;
  const std::int64_t stored = row.column_int(column);
  if (stored >= std::numeric_limits<std::int32_t>::min() && stored <= std::numeric_limits<std::int32_t>::max()) {
    out = static_cast<std::int32_t>(stored);
  }
}

}  // namespace

void apply_settings_update(Settings& settings, const UpdateSettingsInput& input) {
#define TESSARY_SETTINGS_APPLY(type, member, key, factory) \
  if (input.member) settings.member = *input.member;
  TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_APPLY)
#undef TESSARY_SETTINGS_APPLY
}

std::string_view settings_select_sql() { return kSelectSql; }

std::string_view settings_column_list() { return kColumnList; }

Settings settings_from_row(const sqlite::Statement& row) {
  const Settings factory;
  Settings settings;
  int column = 0;
#define TESSARY_SETTINGS_READ(type, member, key, factory_value) \
  read_column(row, column++, settings.member, factory.member);
  TESSARY_SETTINGS_FIELDS(TESSARY_SETTINGS_READ)
#undef TESSARY_SETTINGS_READ
  // The column default of the library shortcut (column 7) predates the factory value.
  static_assert(offsetof(Settings, hotkey_open_library) > offsetof(Settings, hotkey_open_palette));
  if (row.is_null(7)) settings.hotkey_open_library = std::string(kHotkeyOpenLibraryColumnDefault);
  return settings;
}

}  // namespace tessary::models
