// Golden texts of the records' JSON form: field order, nulls, empty lists, floats, escapes.
#include <gtest/gtest.h>

#include <limits>

#include "db/models/library.hpp"
#include "db/models/pack.hpp"
#include "db/models/schedule.hpp"
#include "db/models/settings.hpp"

namespace tessary::models {
namespace {

// Pins the JSON text of the record structs by comparing to_json_text with literal strings, so a
// change in key order, spacing, null handling or number spelling fails a test. Most tests fill a
// record by hand, leave the other members at their defaults and compare the whole object at once.
// Two parameterized suites call the string and double writers directly. The last test compares the
// second route, to_json_value followed by dump(), with the text route that the earlier tests pin.
// Three tests start from the snippet built here; each gets its own copy, so they share no state.
SnippetWithTags bare_snippet() {
  SnippetWithTags s;
  s.id = "snp-1";
  s.title = "List";
  s.command = "ls -la";
  // Both times need more than 32 bits, so a narrowed integer would change the text. They differ by
  // 1 so that swapping createdAt and updatedAt shows.
  s.created_at = 1700000000000;
  s.updated_at = 1700000000001;
  return s;
}

// An unset optional is written as null and its key stays, while the empty tag list is [] and never
// null.
TEST(RecordWriter, SnippetWithoutFolderNotesVariablesOrTagsWritesEveryKey) {
  EXPECT_EQ(to_json_text(bare_snippet()),
            R"({"id":"snp-1","title":"List","command":"ls -la","folderId":null,"notes":null,"isPinned":false,)"
            R"("variables":null,"createdAt":1700000000000,"updatedAt":1700000000001,"tagIds":[]})");
}

TEST(RecordWriter, SnippetVariablesKeepAllFiveKeys) {
  SnippetWithTags s = bare_snippet();
  s.folder_id = "folder-1";
  s.is_pinned = true;
  s.tag_ids = {"tag-a", "tag-b"};
  // The two entries mirror each other: what is unset or empty in one is filled in the other, so
  // description, defaultValue, options and type are each seen in both states.
  s.variables = std::vector<SnippetVariable>{{"token", std::nullopt, "x", {}, VariableType::kApiKey},
                                             {"env", "where", std::nullopt, {"dev", "prod"}, std::nullopt}};
  EXPECT_EQ(to_json_text(s),
            R"({"id":"snp-1","title":"List","command":"ls -la","folderId":"folder-1","notes":null,"isPinned":true,)"
            R"("variables":[{"name":"token","description":null,"defaultValue":"x","options":[],"type":"apiKey"},)"
            R"({"name":"env","description":"where","defaultValue":null,"options":["dev","prod"],"type":null}],)"
            R"("createdAt":1700000000000,"updatedAt":1700000000001,"tagIds":["tag-a","tag-b"]})");
}

TEST(RecordWriter, ListsOfRecordsAreOneCompactArray) {
  std::vector<Tag> tags = {{"tag-1", "ops", std::nullopt}, {"tag-2", "db", "#ff0000"}};
  EXPECT_EQ(to_json_text(tags),
            R"([{"id":"tag-1","name":"ops","color":null},{"id":"tag-2","name":"db","color":"#ff0000"}])");
  EXPECT_EQ(to_json_text(std::vector<Folder>{}), "[]");
  // The negative time shows that usedAt is written as a signed number and is not clamped to zero.
  EXPECT_EQ(to_json_text(Usage{"usage-1", "snp-1", "paste", -5}),
            R"({"id":"usage-1","snippetId":"snp-1","action":"paste","usedAt":-5})");
}

struct TextCase {
  // Becomes the last part of the generated test name, so it must be unique within the suite and
  // hold only characters that gtest accepts in names.
  const char* name;
  // A std::string and not a C string, because one case contains a NUL byte, where a const char*
  // would end.
  std::string text;
  std::string written;
};

class TextEscapes : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextEscapes, WritesTheExpectedSpelling) {
  std::string out;
  append_json_string(out, GetParam().text);
  EXPECT_EQ(out, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextEscapes,
    ::testing::Values(TextCase{"quote_and_backslash", "a\"b\\c", R"("a\"b\\c")"},
                      TextCase{"short_escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
                      TextCase{"other_controls_lower_hex", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
                      TextCase{"solidus_unchanged", "a/b", R"("a/b")"},
                      TextCase{"delete_unchanged", "\x7f", "\"\x7f\""},
                      TextCase{"non_ascii_raw", "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
                      TextCase{"empty", "", R"("")"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct FloatCase {
  const char* name;
  double value;
  const char* written;
};

class FloatSpelling : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatSpelling, ShortestWithFractionOrExponent) {
  std::string out;
  append_json_double(out, GetParam().value);
  EXPECT_EQ(out, GetParam().written);
}

// A whole double keeps a fraction, so -250 is written -250.0; 1e300 already has an exponent and
// gets none. Two thirds takes the fewest digits that read back as the same double. JSON has no NaN
// or infinity, so both become null.
INSTANTIATE_TEST_SUITE_P(Cases, FloatSpelling,
                         ::testing::Values(FloatCase{"whole", 1.0, "1.0"}, FloatCase{"zero", 0.0, "0.0"},
                                           FloatCase{"negative_whole", -250.0, "-250.0"},
                                           FloatCase{"fraction", 0.1, "0.1"},
                                           FloatCase{"shortest_round_trip", 2.0 / 3.0, "0.6666666666666666"},
                                           FloatCase{"large", 1e300, "1e+300"},
                                           FloatCase{"nan", std::numeric_limits<double>::quiet_NaN(), "null"},
                                           FloatCase{"infinity", std::numeric_limits<double>::infinity(), "null"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The members not assigned here show the struct's own defaults, such as 300 for timeoutSeconds, 60
// for retryIntervalSeconds and true for notifyOnFailure. Changing a default therefore breaks this
// text even when the writer is untouched.
TEST(RecordWriter, ScheduleRecordsWriteNullsFloatsAndTheModeName) {
  ScheduledCommand s;
  s.id = "sched-1";
  s.name = "n";
  s.command = "echo";
  s.working_directory = "~";
  s.cron_expression = "* * * * *";
  s.is_enabled = false;
  s.owner_id = "LOCAL_ANONYMOUS";
  s.created_at = 1;
  s.updated_at = 2;
  // The integer 10 comes out as 10.0 because the field is floating point. The infinity below it
  // comes out as null, the same text an unset field has.
  s.flow_x = 10;
  s.flow_y = std::numeric_limits<double>::infinity();
  s.timeout_mode = TimeoutMode::kIdle;
  EXPECT_EQ(to_json_text(s),
            R"({"id":"sched-1","name":"n","command":"echo","snippetId":null,"workingDirectory":"~",)"
            R"("cronExpression":"* * * * *","isEnabled":false,"timeoutSeconds":300,"requireConfirm":false,)"
            R"("envVars":null,"retryCount":0,"retryIntervalSeconds":60,"notifyOnSuccess":false,"notifyOnFailure":true,)"
            R"("ownerId":"LOCAL_ANONYMOUS","createdAt":1,"updatedAt":2,"lastRunAt":null,"nextRunAt":null,)"
            R"("lastStatus":null,"timezone":null,"onSuccessScheduleId":null,"onFailureScheduleId":null,)"
            R"("conditionCommand":null,"conditionTimeoutSeconds":30,"flowGroupId":null,"flowX":10.0,"flowY":null,)"
            R"("failurePattern":null,"failurePatternIsRegex":false,"timeoutMode":"idle","idleTimeoutSeconds":180,)"
            R"("longRunMultiplier":2.0})");

  // Of the untouched numbers, attempt starts at 1 while the times, the duration and chainDepth
  // start at 0.
  ScheduleExecution e;
  e.id = "exec-1";
  e.schedule_id = "sched-1";
  e.status = "timeout";
  e.trigger_source = "manual";
  EXPECT_EQ(to_json_text(e),
            R"({"id":"exec-1","scheduleId":"sched-1","startedAt":0,"finishedAt":0,"durationMs":0,"exitCode":null,)"
            R"("stdout":null,"stderr":null,"status":"timeout","attempt":1,"triggerSource":"manual",)"
            R"("parentExecutionId":null,"chainDepth":0,"conditionOutput":null})");
  EXPECT_EQ(to_json_text(FlowGroup{"flow-1", "g", "o", 3}),
            R"({"id":"flow-1","name":"g","ownerId":"o","createdAt":3})");
}

TEST(RecordWriter, PackAndBackupReplies) {
  // A default PackImportResult already says success, so code that starts from one and then fails
  // has to clear the flag itself.
  EXPECT_EQ(to_json_text(PackImportResult{}),
            R"({"success":true,"folderId":null,"snippetCount":0,"tagCount":0,"errors":[]})");
  // Three different counts, so members in the wrong order would show.
  EXPECT_EQ(to_json_text(ImportResult{3, 2, 1}), R"({"snippetsImported":3,"foldersImported":2,"tagsImported":1})");
  EXPECT_EQ(to_json_text(InstalledPackInfo{"installed-1", std::nullopt, "Git", "file", "1.0.0", 5, std::nullopt}),
            R"({"id":"installed-1","cloudId":null,"name":"Git","source":"file","version":"1.0.0","installedAt":5,)"
            R"("folderId":null})");
}

TEST(RecordWriter, FactorySettingsHaveAll43KeysInOrder) {
  // The layout presets, role templates, launch configurations and buddy config are strings that
  // themselves hold JSON, so they appear in quotes as "[]" or "{}" and not as nested values.
  EXPECT_EQ(
      to_json_text(Settings::defaults()),
      R"({"defaultAction":"copy","startMinimized":false,"language":"zh-TW","theme":"dark","palettePosition":"center",)"
      R"("windowOpacity":100,"hotkeyOpenPalette":"CommandOrControl+Shift+P","hotkeyOpenLibrary":"CommandOrControl+Shift+O",)"
      R"("aiLanguage":"zh-TW","aiEnabled":true,"aiShowDataDisclosure":true,"aiProvider":"anthropic","aiModel":"",)"
      R"("syncSensitiveMode":"redact","paletteAlwaysShowFilter":false,"trayClickAction":"open_palette",)"
      R"("paletteFontScale":"default","libraryFontScale":"default","paletteWindowScale":"default",)"
      R"("onboardingComplete":false,"terminalShell":"","terminalFontSize":14,"agentTrackingEnabled":true,)"
      R"("agentClaudeCodePath":"","agentIdleNotification":true,"agentSystemNotification":false,)"
      R"("agentSoundAlert":false,"agentSoundType":"default","agentNotifyOnlyBackground":true,)"
      R"("usageResetNotification":true,"meterShowContext":true,"meterShowFiveHour":true,"meterShowSevenDay":true,)"
      R"("meterShowCopilotRequests":true,"layoutPresets":"[]","channelRoleTemplates":"[]","agentLaunchConfigs":"[]",)"
      R"("lastUsedAgentType":"","commandNotificationEnabled":true,"commandNotificationThreshold":30,)"
      R"("updateChannel":"stable","telemetryEnabled":true,"buddyConfig":"{}"})");
  // The same count sets the number of placeholders in the settings UPDATE of
  // stored_values_test.cpp.
  EXPECT_EQ(field_count<Settings>(), 43u);
}

// Replies built as values (for the router) must spell the same text as the text writer.
TEST(RecordWriter, ReplyValuesDumpToTheSameText) {
  SnippetWithTags s = bare_snippet();
  // Puts an escaped character and a non-ASCII one into one field, since string escaping is a place
  // where two separate writers can drift apart.
  s.notes = "tab\there \xC3\xA9";
  s.variables = std::vector<SnippetVariable>{{"a", std::nullopt, std::nullopt, {"x"}, VariableType::kSecret}};
  s.tag_ids = {"t"};
  EXPECT_EQ(to_json_value(s).dump(), to_json_text(s));
  EXPECT_EQ(to_json_value(Settings::defaults()).dump(), to_json_text(Settings::defaults()));
  ScheduledCommand c;
  // A whole double and a NaN are the two spellings that need special treatment: both routes must
  // agree on the added fraction and on null.
  c.flow_x = 1;
  c.flow_y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(to_json_value(c).dump(), to_json_text(c));
}

}  // namespace
}  // namespace tessary::models
