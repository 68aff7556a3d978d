// Values the database keeps: the snippet-variable list as column text, and the settings row read
// from a real migrated file, including columns set to NULL by another program.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "db/models/settings.hpp"
#include "db/models/snippet_variables.hpp"
#include "support/temp_home.hpp"

namespace tessary::models {
namespace {

// Checks that stored values survive the trip to the database and back, and that unreadable ones
// are handled as agreed. For variable lists there are two readers: read_stored_variables reports
// why a text is refused, and variables_from_column turns the same refusal into no list. For
// settings, the SettingsRow fixture opens a database in its own temporary home and migrates it; a
// test then changes row 1 with SQL and reads it through settings_select_sql, one step and
// settings_from_row. A NULL column reads as its default, while a value of the wrong type or range
// fails the whole read.
TEST(StoredVariables, RoundTripKeepsEveryKey) {
  std::vector<SnippetVariable> list = {{"host", "the host", "localhost", {"a", "b"}, VariableType::kText},
                                       {"pw", std::nullopt, std::nullopt, {}, std::nullopt}};
  const std::string text = variables_to_column_text(list);
  EXPECT_EQ(text,
            R"([{"name":"host","description":"the host","defaultValue":"localhost","options":["a","b"],"type":"text"},)"
            R"({"name":"pw","description":null,"defaultValue":null,"options":[],"type":null}])");
  EXPECT_EQ(variables_from_column(text), list);
  // An empty list is stored as [] and reads back as a list with no entries, which is distinct from
  // the nullopt that a NULL column gives.
  EXPECT_EQ(variables_to_column_text({}), "[]");
  EXPECT_EQ(variables_from_column(std::string("[]")), std::vector<SnippetVariable>{});
}

struct StoredCase {
  const char* name;
  const char* text;
  const char* message;
};

class UnreadableStoredList : public ::testing::TestWithParam<StoredCase> {};

TEST_P(UnreadableStoredList, ReadsAsNoList) {
  auto strict = read_stored_variables(GetParam().text);
  ASSERT_FALSE(strict);
  // An empty message skips the comparison: for not_json and empty_text only the refusal counts,
  // not its wording.
  if (*GetParam().message) {
    EXPECT_EQ(strict.error(), GetParam().message);
  }
  // One bad element costs the whole list: in element_of_wrong_kind the first entry is valid, yet
  // nothing comes back.
  EXPECT_EQ(variables_from_column(std::string(GetParam().text)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableStoredList,
    ::testing::Values(
        StoredCase{"not_json", "[{", ""}, StoredCase{"empty_text", "", ""},
        StoredCase{"trailing_text", "[] x", "trailing characters at line 1 column 3"},
        StoredCase{"not_an_array", R"({"name":"x"})", "invalid type: map, expected a sequence at line 1 column 1"},
        StoredCase{"without_options", "[\n  {\"name\":\"x\"}\n]", "missing field `options` at line 2 column 14"},
        StoredCase{
            "wrong_case_kind", R"([{"name":"x","options":[],"type":"Secret"}])",
            "unknown variant `Secret`, expected one of `text`, `password`, `token`, `apiKey`, `secret` at line 1 "
            "column 41"},
        StoredCase{"repeated_key", R"([{"name":"x","options":[],"name":"y"}])",
                   "duplicate field `name` at line 1 column 32"},
        StoredCase{"element_of_wrong_kind", R"([{"name":"x","options":[]}, 5])",
                   "invalid type: integer `5`, expected struct SnippetVariable at line 1 column 29"},
        StoredCase{"option_of_wrong_kind", R"([{"name":"x","options":[1]}])",
                   "invalid type: integer `1`, expected a string at line 1 column 26"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Whitespace, unknown keys in any order and the positional form read like the written text.
TEST(StoredVariables, ReadsHandEditedTextInAnyForm) {
  // The unknown key holds a brace inside a string, so skipping it takes real parsing and not brace
  // counting. The kind is given as an object with one key instead of a plain string. The first
  // entry lacks description and defaultValue, which read as unset. The second entry gives name,
  // description, defaultValue and options by position and leaves out the type.
  auto list = read_stored_variables(
      " [ {\"options\" : [\"a\"], \"extra\": {\"n\": [1, \"}\"]}, \"type\": {\"token\": null}, \"name\": \"t\"},\n"
      "   [\"p\", null, \"d\", []] ] ");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<SnippetVariable>{{"t", std::nullopt, std::nullopt, {"a"}, VariableType::kToken},
                                                 {"p", std::nullopt, "d", {}, std::nullopt}}));
}

TEST(StoredVariables, NullColumnIsNoList) { EXPECT_EQ(variables_from_column(std::nullopt), std::nullopt); }

class SettingsRow : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps gtest from running the test body, so the tests may take db_ as open
  // and migrated.
  void SetUp() override {
    auto opened = db::open_connection(home_.root() / "settings.db");
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    auto migrated = db::run_migrations(db_);
    ASSERT_TRUE(migrated) << migrated.error();
  }

  // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
  // that returns one. A row that does not read is recorded as a failure, and a default Settings is
  // returned.
  Settings read_row() {
    auto statement = db_.prepare(settings_select_sql());
    EXPECT_TRUE(statement) << statement.error();
    auto stepped = statement->step();
    EXPECT_TRUE(stepped && *stepped);
    auto settings = settings_from_row(*statement);
    EXPECT_TRUE(settings) << settings.error();
    return settings ? *settings : Settings{};
  }

  // The read's error, or "read" when the row reads.
  std::string read_error() {
    auto statement = db_.prepare(settings_select_sql());
    EXPECT_TRUE(statement) << statement.error();
    auto stepped = statement->step();
    EXPECT_TRUE(stepped && *stepped);
    // Preparing and stepping must succeed even for a wrongly typed column; the refusal comes only
    // from this conversion.
    auto settings = settings_from_row(*statement);
    return settings ? "read" : settings.error();
  }

  // Declared before db_, because members are destroyed in reverse order and the database must go
  // before the home that holds its file.
  testing::TempHome home_;
  sqlite::Database db_;
};

TEST_F(SettingsRow, FreshRowHasTheColumnDefaults) {
  Settings expected;
  // The migrated column holds Shift+L, while Settings::defaults() is written with Shift+O in
  // record_writer_test.cpp. The other fields must equal those of a default-constructed Settings.
  expected.hotkey_open_library = "CommandOrControl+Shift+L";
  EXPECT_EQ(read_row(), expected);
}

TEST_F(SettingsRow, NullColumnsReadAsTheirDefaults) {
  // Language gets a real value in the same statement, to show that filling in defaults leaves the
  // other columns alone.
  ASSERT_TRUE(
      db_.exec("UPDATE settings SET theme = NULL, window_opacity = NULL, ai_enabled = NULL, "
               "hotkey_open_library = NULL, buddy_config = NULL, language = 'en', "
               "terminal_font_size = NULL WHERE id = 1"));
  Settings settings = read_row();
  EXPECT_EQ(settings.theme, "dark");
  EXPECT_EQ(settings.window_opacity, 100);
  EXPECT_TRUE(settings.ai_enabled);
  EXPECT_EQ(settings.hotkey_open_library, "CommandOrControl+Shift+L");
  EXPECT_EQ(settings.buddy_config, "{}");
  EXPECT_EQ(settings.language, "en");
  EXPECT_EQ(settings.terminal_font_size, 14);
}

struct WrongKindCase {
  std::string assignment;
  std::string error;
};

// SettingsRow is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SettingsWrongKind : public SettingsRow, public ::testing::WithParamInterface<WrongKindCase> {};

TEST_P(SettingsWrongKind, FailsTheReadWithTheColumnTypeError) {
  // SQLite types each value and not the column, so this UPDATE succeeds and the mismatch appears
  // only when the row is read.
  ASSERT_TRUE(db_.exec("UPDATE settings SET " + GetParam().assignment + " WHERE id = 1"));
  EXPECT_EQ(read_error(), GetParam().error);
}

// Indexes count from 0. With the two provider columns moved to the end, terminal_font_size is at
// 19, though it stands at 21 in the JSON text. Cut to 32 bits, 4294967296 would become 0 and
// 4294967297 would become 1, a believable flag, hence the range errors. The row with 2147483647
// and -2147483648 holds the outermost values that still read.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsWrongKind,
    ::testing::Values(
        WrongKindCase{"window_opacity = 'abc'", "Invalid column type Text at index: 5, name: window_opacity"},
        WrongKindCase{"window_opacity = 55.5", "Invalid column type Real at index: 5, name: window_opacity"},
        WrongKindCase{"start_minimized = 'yes'", "Invalid column type Text at index: 1, name: start_minimized"},
        WrongKindCase{"language = x'00ff'", "Invalid column type Blob at index: 2, name: language"},
        // An integer or a flag that does not fit in 32 bits fails rather than reading as the default.
        WrongKindCase{"window_opacity = 4294967296", "Integer 4294967296 out of range at index 5"},
        WrongKindCase{"window_opacity = -2147483649", "Integer -2147483649 out of range at index 5"},
        WrongKindCase{"terminal_font_size = 9999999999", "Integer 9999999999 out of range at index 19"},
        WrongKindCase{"onboarding_complete = 4294967297", "Integer 4294967297 out of range at index 17"},
        WrongKindCase{"window_opacity = 2147483647, terminal_font_size = -2147483648", "read"},
        // Positions are those of the statement, where the two provider columns come last.
        WrongKindCase{"terminal_font_size = 'big'", "Invalid column type Text at index: 19, name: terminal_font_size"},
        WrongKindCase{"buddy_config = x'7b7d'", "Invalid column type Blob at index: 40, name: buddy_config"},
        WrongKindCase{"ai_provider = x'61'", "Invalid column type Blob at index: 41, name: ai_provider"},
        WrongKindCase{"ai_model = x'00'", "Invalid column type Blob at index: 42, name: ai_model"},
        // stored as the integer 80 by the column's affinity
        WrongKindCase{"window_opacity = '80'", "read"}));

TEST_F(SettingsRow, EveryColumnIsWrittenAndReadBack) {
  // The column list serves INSERT and UPDATE statements of the settings commands.
  Settings changed;
  changed.theme = "light";
  changed.window_opacity = 80;
  changed.layout_presets = R"([{"a":1}])";
  changed.telemetry_enabled = false;
  // The provider fields are changed too because their place in the statement differs from their
  // place in the JSON text, so binding in the wrong order would show.
  changed.ai_provider = "openai";
  changed.ai_model = "m";
  // Uses SQLite's row-value form, SET (a, b) = (?, ?). It needs exactly one placeholder per
  // column, and bind_settings has to bind in the order of the column list.
  std::string sql = "UPDATE settings SET (" + std::string(settings_column_list()) + ") = (";
  for (std::size_t i = 0; i < field_count<Settings>(); ++i) sql += i ? ", ?" : "?";
  sql += ") WHERE id = 1";
  auto statement = db_.prepare(sql);
  ASSERT_TRUE(statement) << statement.error();
  bind_settings(*statement, changed);
  ASSERT_TRUE(statement->run());
  EXPECT_EQ(read_row(), changed);
}

}  // namespace
}  // namespace tessary::models
