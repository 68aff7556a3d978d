// The strict readers: one table of inputs with the exact message each must give, then the
// three-state clearable fields and the values that must read through.
#include <gtest/gtest.h>

#include <functional>

#include "db/models/chat_message.hpp"
#include "db/models/library.hpp"
#include "db/models/pack.hpp"
#include "db/models/schedule.hpp"
#include "db/models/settings.hpp"

namespace tessary::models {
namespace {

// Parses the text, reads it as T and returns the message, or an empty string if the read succeeds.
// An input that is wrongly accepted therefore fails its row. Each instantiation has the same
// signature, whatever T is, which lets one table cover many record types.
template <typename T>
std::string reading_error(const std::string& text) {
  auto read = read_record<T>(Json::parse(text));
  return read ? std::string() : read.error();
}

// One row: the reader to run, its JSON input and the message expected. The name becomes part of
// the test's name, so it must be unique in the table and use only letters, digits and underscores.
struct ErrorCase {
  const char* name;
  std::function<std::string(const std::string&)> read;
  std::string input;
  std::string message;
};

class ReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrors, GiveTheExactMessage) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().message); }

// The order of the names is part of the expected message.
const std::string kNames = "one of `text`, `password`, `token`, `apiKey`, `secret`";
// Builds a JSON array of nulls for the positional form of a record: nulls(3) gives
// [null,null,null] and nulls(0) gives []. The comma goes before every element but the first.
std::string nulls(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += i ? ",null" : "null";
  return text + "]";
}

// Each input fails at one definite point, so the rows also fix the order of checks. Present keys
// are read in byte order: with both title and command wrong, command's 2 is reported although
// title is written first. A bad value wins over a missing field: retryCount "3" is named while
// name is absent too. Missing fields are then named in the record's own order. Integers just
// outside the range are an invalid value, but 3.0 and 1e2 are an invalid type, even though they
// are whole numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderErrors,
    ::testing::Values(
        ErrorCase{"missing_command", reading_error<CreateSnippetInput>, R"({"title":"a"})", "missing field `command`"},
        ErrorCase{"empty_object_names_first_field", reading_error<CreateSnippetInput>, "{}", "missing field `title`"},
        ErrorCase{"number_for_text", reading_error<CreateSnippetInput>, R"({"title":5,"command":"x"})",
                  "invalid type: integer `5`, expected a string"},
        ErrorCase{"keys_in_byte_order", reading_error<CreateSnippetInput>, R"({"title":1,"command":2})",
                  "invalid type: integer `2`, expected a string"},
        ErrorCase{"bad_value_before_missing", reading_error<CreateScheduleInput>, R"({"retryCount":"3"})",
                  "invalid type: string \"3\", expected i32"},
        ErrorCase{"i32_out_of_range", reading_error<CreateFolderInput>, R"({"name":"a","sortOrder":2147483648})",
                  "invalid value: integer `2147483648`, expected i32"},
        ErrorCase{"i32_below_range", reading_error<CreateFolderInput>, R"({"name":"a","sortOrder":-2147483649})",
                  "invalid value: integer `-2147483649`, expected i32"},
        ErrorCase{"fraction_for_integer", reading_error<CreateFolderInput>, R"({"name":"a","sortOrder":1.5})",
                  "invalid type: floating point `1.5`, expected i32"},
        ErrorCase{"whole_float_for_integer", reading_error<CreateScheduleInput>,
                  R"({"name":"n","command":"c","cronExpression":"x","retryCount":3.0})",
                  "invalid type: floating point `3.0`, expected i32"},
        ErrorCase{"string_for_integer", reading_error<CreateFolderInput>, R"({"name":"a","sortOrder":"1"})",
                  "invalid type: string \"1\", expected i32"},
        ErrorCase{"i64_out_of_range", reading_error<UpdateScheduleInput>, R"({"timeoutSeconds":9223372036854775808})",
                  "invalid value: integer `9223372036854775808`, expected i64"},
        ErrorCase{
            "string_for_i64", reading_error<ImportData>,
            R"({"version":"1","snippets":[{"id":"a","title":"t","command":"c","isPinned":false,"tagIds":[],"createdAt":"x"}]})",
            "invalid type: string \"x\", expected i64"},
        ErrorCase{"number_for_flag", reading_error<UpdateSettingsInput>, R"({"aiEnabled":1})",
                  "invalid type: integer `1`, expected a boolean"},
        ErrorCase{"string_for_flag", reading_error<UpdateSettingsInput>, R"({"aiEnabled":"true"})",
                  "invalid type: string \"true\", expected a boolean"},
        ErrorCase{"array_for_document_text", reading_error<UpdateSettingsInput>, R"({"layoutPresets":[]})",
                  "invalid type: sequence, expected a string"},
        ErrorCase{"exponent_for_i32", reading_error<UpdateSettingsInput>, R"({"windowOpacity":1e2})",
                  "invalid type: floating point `100.0`, expected i32"},
        ErrorCase{"null_for_required", reading_error<CreateScheduleInput>,
                  R"({"name":null,"command":"c","cronExpression":"x"})", "invalid type: null, expected a string"},
        ErrorCase{"missing_name_before_command", reading_error<CreateScheduleInput>, R"({"cronExpression":"x"})",
                  "missing field `name`"},
        ErrorCase{"missing_cron", reading_error<CreateScheduleInput>, R"({"name":"n","command":"c"})",
                  "missing field `cronExpression`"},
        ErrorCase{"nested_missing_options", reading_error<CreateSnippetInput>,
                  R"({"title":"t","command":"c","variables":[{"name":"x"}]})", "missing field `options`"},
        ErrorCase{"unknown_variant", reading_error<SnippetVariable>, R"({"name":"x","options":[],"type":"Text"})",
                  "unknown variant `Text`, expected " + kNames},
        ErrorCase{"variant_map_with_two_keys", reading_error<SnippetVariable>,
                  R"({"name":"x","options":[],"type":{"text":null,"token":null}})",
                  "invalid value: map, expected map with a single key"},
        ErrorCase{"variant_of_wrong_kind", reading_error<SnippetVariable>, R"({"name":"x","options":[],"type":3})",
                  "invalid type: integer `3`, expected string or map"},
        ErrorCase{"positional_too_short", reading_error<CreateSnippetInput>, R"(["a","b"])",
                  "invalid length 2, expected struct CreateSnippetInput with 7 elements"},
        ErrorCase{"positional_too_long", reading_error<CreateFolderInput>, R"(["a",1,null])",
                  "invalid length 3, expected fewer elements in array"},
        ErrorCase{"positional_variable_too_short", reading_error<SnippetVariable>, R"(["a",null,null])",
                  "invalid length 3, expected struct SnippetVariable with 5 elements"},
        ErrorCase{"settings_positional_42", reading_error<UpdateSettingsInput>, nulls(42),
                  "invalid length 42, expected struct UpdateSettingsInput with 43 elements"},
        ErrorCase{"schedule_positional_26", reading_error<UpdateScheduleInput>, nulls(26),
                  "invalid length 26, expected fewer elements in array"},
        ErrorCase{"not_a_record", reading_error<CreateScheduleInput>, R"("x")",
                  "invalid type: string \"x\", expected struct CreateScheduleInput"},
        ErrorCase{"null_list", reading_error<CommandPackContent>, R"({"folders":null,"snippets":[],"tags":[]})",
                  "invalid type: null, expected a sequence"},
        ErrorCase{"pack_without_tags", reading_error<CommandPackContent>, R"({"folders":[],"snippets":[]})",
                  "missing field `tags`"},
        ErrorCase{"pack_snippet_without_pinned", reading_error<CommandPackContent>,
                  R"({"folders":[],"tags":[],"snippets":[{"localId":"l","title":"t","command":"c","tagLocalIds":[]}]})",
                  "missing field `isPinned`"},
        ErrorCase{"backup_without_snippets", reading_error<ImportData>, R"({"version":"1.0.1"})",
                  "missing field `snippets`"},
        ErrorCase{"chat_message_without_content", reading_error<ChatMessage>, R"({"role":"user"})",
                  "missing field `content`"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The skipped keys hold values that would fail if they were read: a nested array under id, and a
// number under Title, which differs from title only in case. Key matching is therefore exact.
TEST(RecordReader, UnknownKeysAreSkippedWhateverTheirValue) {
  auto read = read_record<CreateSnippetInput>(
      Json::parse(R"({"id":[1,{"x":null}],"Title":5,"title":"t","command":"c","tagIds":[]})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->title, "t");
  EXPECT_EQ(read->tag_ids, std::vector<std::string>{});
  // A key that is absent altogether reads as not present, without an error, because the folder is
  // optional.
  EXPECT_FALSE(read->folder_id);
}

// A repeated key is no error: title is first "a", then "b", and "b" is what the record gets.
TEST(RecordReader, RepeatedRequestKeyKeepsTheLastOccurrence) {
  auto read = read_record<CreateSnippetInput>(Json::parse(R"({"title":"a","command":"c","title":"b"})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->title, "b");
}

// A variable can be given as an array in field order. Four of the five elements are enough,
// because the kind comes last and may be missing; three are too few, as the table above shows.
TEST(RecordReader, PositionalVariableMayLeaveOffItsKind) {
  auto read = read_record<SnippetVariable>(Json::parse(R"(["name",null,null,[]])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (SnippetVariable{"name", std::nullopt, std::nullopt, {}, std::nullopt}));
  // The kind can also be written as a map whose single key is its name, here apiKey with null. Two
  // keys in that map are an error.
  auto mapped = read_record<SnippetVariable>(Json::parse(R"(["n",null,"d",["a"],{"apiKey":null}])"));
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(mapped->type, VariableType::kApiKey);
}

// In a backup, folders and tags may be absent or null, and both read as not given. This is looser
// than CommandPackContent, where a null list and missing tags are errors.
TEST(RecordReader, BackupReadsWithExtraKeysAndWithoutFoldersOrTags) {
  for (const char* text : {R"({"version":"1.0.1","exportedAt":"2024","settings":{"theme":1},"snippets":[]})",
                           R"({"version":"1.0.1","snippets":[],"folders":null,"tags":null})"}) {
    auto read = read_record<ImportData>(Json::parse(text));
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->folders);
    EXPECT_FALSE(read->tags);
  }
}

// A backup made from the library's own replies reads back with every field.
TEST(RecordReader, RepliesReadBackAsBackup) {
  // The reply types are written out and read back as the import types, so their JSON keys must
  // agree. If a key is renamed on one side only, a required field goes missing or an optional one
  // is lost without an error, and the comparisons below catch both.
  SnippetWithTags s;
  s.id = "snp-1";
  s.title = "t";
  s.command = "c";
  s.notes = "n";
  s.is_pinned = true;
  // The variable leaves one field unset and has a kind, so the round trip covers both an absent
  // option and a kind written as its name.
  s.variables = std::vector<SnippetVariable>{{"v", "d", std::nullopt, {"o"}, VariableType::kToken}};
  s.created_at = 10;
  s.updated_at = 20;
  s.tag_ids = {"tag-1"};
  const std::string backup = R"({"version":"1.0.1","snippets":[)" + to_json_text(s) + R"(],"folders":[)" +
                             to_json_text(Folder{"folder-1", "f", 2}) + R"(],"tags":[)" +
                             to_json_text(Tag{"tag-1", "x", std::nullopt}) + "]}";
  auto read = read_record<ImportData>(Json::parse(backup));
  ASSERT_TRUE(read) << read.error();
  // An ASSERT, because the next line takes the first element and must not run on an empty list.
  ASSERT_EQ(read->snippets.size(), 1u);
  const SnippetImport& got = read->snippets[0];
  // Comparing whole records means a field that was lost or swapped shows up, including the two
  // different timestamps 10 and 20. The nullopt is a field left unset above.
  EXPECT_EQ(got, (SnippetImport{"snp-1", "t", "c", std::nullopt, "n", true, s.variables, {"tag-1"}, 10, 20}));
  EXPECT_EQ(read->folders, (std::vector<FolderImport>{{"folder-1", "f", 2}}));
  EXPECT_EQ(read->tags, (std::vector<TagImport>{{"tag-1", "x", std::nullopt}}));
}

TEST(RecordReader, ExportedPackReadsBackUnchanged) {
  // The pack uses values that are easily lost on the way: a sort order of 0, a false flag, unset
  // options and an empty list of variables. None of them may change when the pack is written and
  // read again.
  CommandPackContent pack;
  pack.folders = {{"local-folder-1", "Git", 0}};
  pack.tags = {{"local-tag-1", "vcs", std::nullopt}};
  pack.snippets = {{"local-snippet-1",
                    "st",
                    "git status",
                    "local-folder-1",
                    {"local-tag-1"},
                    std::nullopt,
                    false,
                    std::vector<SnippetVariable>{}}};
  auto read = read_record<CommandPackContent>(Json::parse(to_json_text(pack)));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, pack);
}

// A clearable field has three states: absent leaves it alone, null clears it, and a value sets it.
// A plain optional field has only two, and null counts as absent.
TEST(ClearableFields, SnippetUpdateKeepsClearsOrSets) {
  auto empty = read_record<UpdateSnippetInput>(Json::parse("{}"));
  ASSERT_TRUE(empty);
  // An empty object is a valid update and equals a default-built one, so no field counts as given.
  EXPECT_EQ(*empty, UpdateSnippetInput{});

  // One input for several outcomes: folderId and variables are cleared by null, notes is set, and
  // title, also null, is simply not given because it is not a clearable field. Command is absent.
  auto changed = read_record<UpdateSnippetInput>(
      Json::parse(R"({"folderId":null,"notes":"n","variables":null,"tagIds":[],"title":null})"));
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->folder_id.is_cleared());
  EXPECT_TRUE(changed->notes.is_set());
  EXPECT_EQ(changed->notes.value(), "n");
  EXPECT_TRUE(changed->variables.is_cleared());
  // A given but empty list is not the same as no list: tag_ids holds a value, and that value is
  // empty.
  ASSERT_TRUE(changed->tag_ids);
  EXPECT_TRUE(changed->tag_ids->empty());
  EXPECT_FALSE(changed->title);
  EXPECT_FALSE(changed->command);
}

// The same null means different things for two fields of one record: for name it counts as not
// given, for color it is a request to clear.
TEST(ClearableFields, TagUpdateNullColorClearsNullNameKeeps) {
  auto read = read_record<UpdateTagInput>(Json::parse(R"({"name":null,"color":null})"));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->name);
  EXPECT_TRUE(read->color.is_cleared());
  auto absent = read_record<UpdateTagInput>(Json::parse(R"({"name":"x"})"));
  ASSERT_TRUE(absent);
  // is_given is false only for the absent key here; testing is_cleared alone could not tell an
  // absent colour from one that was set.
  EXPECT_FALSE(absent->color.is_given());
}

// Empty text is a value, not a clear: envVars "" is set to "", while conditionCommand null is
// cleared and the absent failurePattern is not given.
TEST(ClearableFields, ScheduleUpdateThreeStates) {
  auto read = read_record<UpdateScheduleInput>(
      Json::parse(R"({"conditionCommand":null,"envVars":"","snippetId":"snp-1","flowX":10,"timeoutMode":"IDLE"})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->condition_command.is_cleared());
  EXPECT_EQ(read->env_vars.value(), "");
  EXPECT_EQ(read->snippet_id.value(), "snp-1");
  EXPECT_FALSE(read->failure_pattern.is_given());
  EXPECT_EQ(read->flow_x, 10.0);
  // The reader passes the mode on as plain text, in the case it was written; it does not check it
  // against the known words.
  EXPECT_EQ(read->timeout_mode, "IDLE");

  // Twenty-five elements is the longest array accepted; the table shows 26 refused. In this form
  // each position is present, so null clears the clearable fields, while a plain optional such as
  // name still counts as not given.
  auto positional = read_record<UpdateScheduleInput>(Json::parse(nulls(25)));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_FALSE(positional->name);
  EXPECT_TRUE(positional->snippet_id.is_cleared());
  EXPECT_TRUE(positional->flow_group_id.is_cleared());
}

TEST(SettingsInput, NullAndAbsentAreNotGivenEmptyTextIsGiven) {
  // Theme and other are unknown keys and are skipped, so theme stays "light". An empty
  // terminalShell counts as given, whereas a null aiModel does not.
  auto read = read_record<UpdateSettingsInput>(Json::parse(
      R"({"theme":"light","Theme":"x","other":[1],"terminalShell":"","aiModel":null,"windowOpacity":100})"));
  ASSERT_TRUE(read) << read.error();
  UpdateSettingsInput expected;
  expected.theme = "light";
  expected.terminal_shell = "";
  expected.window_opacity = 100;
  // The whole record is compared with one that has three fields set, so any other field that
  // became set would fail the test.
  EXPECT_EQ(*read, expected);

  // All 43 positions are needed, since 42 is refused in the table above. Settings inputs have no
  // clearing by null: the result equals an input with nothing given.
  auto all_null = read_record<UpdateSettingsInput>(Json::parse(nulls(43)));
  ASSERT_TRUE(all_null) << all_null.error();
  EXPECT_EQ(*all_null, UpdateSettingsInput{});

  Settings settings;
  // Only given fields are copied into the settings. Theme and shell change, the latter to empty
  // text, while language was not given and keeps its default, "zh-TW".
  apply_settings_update(settings, expected);
  EXPECT_EQ(settings.theme, "light");
  EXPECT_EQ(settings.terminal_shell, "");
  EXPECT_EQ(settings.language, "zh-TW");
}

// A stored text and the mode it must read as.
struct ModeCase {
  const char* stored;
  TimeoutMode mode;
};

class TimeoutModeFromDb : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TimeoutModeFromDb, ReadsOnlyExactWords) {
  EXPECT_EQ(timeout_mode_from_db_str(GetParam().stored), GetParam().mode);
}

// Only the exact words "idle" and "none" select their modes. Everything else here reads as kTotal
// instead of failing: empty text, a capital letter, a space before or after. Case is not folded
// and spaces are not trimmed, so a new mode needs its own word in the function, or it would
// silently read as kTotal.
INSTANTIATE_TEST_SUITE_P(Cases, TimeoutModeFromDb,
                         ::testing::Values(ModeCase{"idle", TimeoutMode::kIdle}, ModeCase{"none", TimeoutMode::kNone},
                                           ModeCase{"total", TimeoutMode::kTotal}, ModeCase{"", TimeoutMode::kTotal},
                                           ModeCase{"Idle", TimeoutMode::kTotal},
                                           ModeCase{"idle ", TimeoutMode::kTotal},
                                           ModeCase{" none", TimeoutMode::kTotal}));

}  // namespace
}  // namespace tessary::models
