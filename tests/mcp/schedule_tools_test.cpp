// The schedule tools against a database made by the application's migrations: what they store,
// how they read their arguments, chain links and flow groups, owner scoping and the exact texts.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "mcp/mcp_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tessary::testing {
namespace {

// The tests work from two sides: requests go to a real server process through call() and create(),
// while sql() and query() reach the same database over the test's own connection. That second path
// checks what was stored, not just what was answered, and plants rows the tools would not write
// themselves. GoogleTest builds a new fixture object per test, so ids, rows and server state do
// not carry over from one test to the next.
class ScheduleToolsTest : public ::testing::Test {
 protected:
  // The order matters: the migrations make the database file first, then the test connects to it,
  // and the server starts last, with the file already at the path it looks for.
  void SetUp() override {
    create_app_database();
    db_ = open_app_database();
    server_ = std::make_unique<McpProcess>();
  }

  // Returns a failure as a value instead of asserting, so tests of error texts can use it too. The
  // id is raised before use, so the first request carries 1 and no two requests in a test share an
  // id, even when a test replaces server_.
  ToolReply call(const std::string& tool, const Json& arguments) {
    return tool_reply(server_->call(tool_call(++next_id_, tool, arguments)));
  }

  // Stores a schedule through the server and returns its id. The name, command and camelCase cron
  // key are written over whatever `extra` holds, so a caller can add other fields but not change
  // these three. If the call fails, the test is marked as failed and goes on with an empty id.
  std::string create(const std::string& name, Json extra = Json::object()) {
    extra["name"] = name;
    extra["command"] = "echo " + name;
    extra["cronExpression"] = "*/5 * * * *";
    auto reply = call("create_schedule", extra);
    EXPECT_FALSE(reply.is_error) << reply.text;
    return reply.is_error ? std::string() : reply.value["id"].get<std::string>();
  }

  // ASSERT_TRUE leaves this helper, not the test that called it: after a failed statement the test
  // is marked as failed but its next lines still run.
  void sql(const std::string& statement) {
    auto done = db_.exec(statement);
    ASSERT_TRUE(done) << done.error();
  }

  // The first column of the first row as text ("NULL" for NULL).
  std::string query(const std::string& statement) {
    auto select = db_.prepare(statement);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros can stand only in functions
    // returning void; the early return below does the leaving.
    EXPECT_TRUE(select) << (select ? "" : select.error());
    if (!select) return {};
    auto row = select->step();
    // A step that fails and a step that finds nothing both give this marker, which differs from
    // "NULL", so a comparison can tell a missing row from an empty column.
    if (!row || !*row) return "<no row>";
    return select->is_null(0) ? "NULL" : select->column_text(0);
  }

  // Declared first, so it is built before SetUp() makes the database under it and destroyed last:
  // members go in reverse order, so the server is killed and reaped and the connection closed
  // before the home goes.
  TempHome home_;
  sqlite::Database db_;
  std::unique_ptr<McpProcess> server_;
  int next_id_ = 0;
};

TEST_F(ScheduleToolsTest, CreateWithOnlyTheRequiredFieldsStoresTheDefaults) {
  // Read before the request is sent, so the next run the server works out has to lie after it.
  auto before = now_ms();
  auto reply =
      call("create_schedule", {{"name", "Backup"}, {"command", "make backup"}, {"cronExpression", "*/5 * * * *"}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  const Json& value = reply.value;
  std::string id = value["id"];
  EXPECT_TRUE(id.starts_with("sched-")) << id;
  EXPECT_EQ(value["cronExpression"], "*/5 * * * *");
  EXPECT_EQ(value["flowGroupId"], nullptr);
  EXPECT_EQ(value["isEnabled"], true);
  EXPECT_EQ(value["message"], "Schedule 'Backup' created successfully");
  EXPECT_EQ(value["workingDirectory"], "~");
  ASSERT_TRUE(value["nextRunAt"].is_number_integer());
  EXPECT_GT(value["nextRunAt"].get<std::int64_t>(), before);
  EXPECT_LE(value["nextRunAt"].get<std::int64_t>(), before + 5 * 60 * 1000);

  // Joining the columns checks them in one comparison, and since || with a NULL gives NULL in
  // SQLite, a single unset column would turn the whole text into "NULL". Values such as 2.0 and
  // 0.0 show that those columns hold reals. The parentheses around the last comparison are needed
  // because || binds tighter than =; equal times give the closing 1.
  EXPECT_EQ(query("SELECT working_directory || '|' || timeout_seconds || '|' || retry_count || '|' || "
                  "retry_interval_seconds || '|' || notify_on_failure || '|' || notify_on_success || '|' || "
                  "require_confirm || '|' || condition_timeout_seconds || '|' || timeout_mode || '|' || "
                  "idle_timeout_seconds || '|' || long_run_multiplier || '|' || flow_x || '|' || flow_y || '|' || "
                  "is_enabled || '|' || owner_id || '|' || (created_at = updated_at) "
                  "FROM scheduled_commands WHERE id = '" +
                  id + "'"),
            "~|300|0|60|1|0|0|30|total|180|2.0|0.0|0.0|1|LOCAL_ANONYMOUS|1");
  // The default zone depends on the host, so the stored value is compared with the one in the
  // reply instead of a fixed name.
  EXPECT_EQ(query("SELECT timezone FROM scheduled_commands WHERE id = '" + id + "'"), value["timezone"]);
  // No WHERE is needed as this test stores one schedule. An unset env_vars gives the word NULL and
  // the IS NULL test gives 1, hence "NULL1".
  EXPECT_EQ(query("SELECT COALESCE(env_vars, 'NULL') || (last_run_at IS NULL) FROM scheduled_commands"), "NULL1");
}

// The argument is kept as JSON text because its spelling is what is tested: 120 and 120.0 are
// equal numbers, yet the parser makes an integer of the first and a floating-point value of the
// second.
struct TimeoutArgument {
  const char* name;
  const char* json;
  // The column as query() returns it, as text.
  const char* stored;
};

// Test listings show the case name rather than the bytes of the case.
void PrintTo(const TimeoutArgument& value, std::ostream* out) { *out << value.name; }

class TimeoutArgumentTest : public ScheduleToolsTest, public ::testing::WithParamInterface<TimeoutArgument> {};

// A value of another kind is not an error: the create succeeds and the default of 300 is stored.
// So "120.5" and the string "120" both end as 300, while -5 is an integer and is stored as it
// stands, without a range check.
TEST_P(TimeoutArgumentTest, OnlyAPlainIntegerCounts) {
  std::string id = create("t", {{"timeoutSeconds", Json::parse(GetParam().json)}});
  EXPECT_EQ(query("SELECT timeout_seconds FROM scheduled_commands WHERE id = '" + id + "'"), GetParam().stored);
}

// TooLarge is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one, so it counts
// as no integer here. The lambda turns the case names into test names, which GoogleTest limits to
// letters, digits and underscores and requires to be unique.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TimeoutArgumentTest,
    ::testing::Values(TimeoutArgument{"Integer", "120", "120"}, TimeoutArgument{"Negative", "-5", "-5"},
                      TimeoutArgument{"Fraction", "120.5", "300"}, TimeoutArgument{"WholeFloat", "120.0", "300"},
                      TimeoutArgument{"Exponent", "3e2", "300"}, TimeoutArgument{"Text", "\"120\"", "300"},
                      TimeoutArgument{"TooLarge", "18446744073709551615", "300"},
                      TimeoutArgument{"Null", "null", "300"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ScheduleToolsTest, CamelCaseKeyWinsAndSnakeCaseIsTheFallback) {
  std::string both = create("both", {{"cron_expression", "0 1 * * *"}});  // create() sets the camelCase key
  EXPECT_EQ(query("SELECT cron_expression FROM scheduled_commands WHERE id = '" + both + "'"), "*/5 * * * *");

  // The camelCase key is present but holds a number, and a value of the wrong type counts as
  // absent, so the snake_case key is read. The retry count is 2^32 + 2, whose low 32 bits are 2.
  auto reply = call("create_schedule", {{"name", "s"},
                                        {"command", "c"},
                                        {"cronExpression", 5},
                                        {"cron_expression", "0 8 * * 1"},
                                        {"working_directory", "/tmp"},
                                        {"retry_count", 4294967298LL}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  std::string id = reply.value["id"];
  EXPECT_EQ(query("SELECT cron_expression || '|' || working_directory || '|' || retry_count FROM scheduled_commands "
                  "WHERE id = '" +
                  id + "'"),
            "0 8 * * 1|/tmp|2");  // a 32-bit field keeps the low 32 bits
}

// The field takes JSON as a string, not as a nested object. The three steps go from unset, to a
// stored string, and back to unset.
TEST_F(ScheduleToolsTest, EnvironmentGivenAsAnObjectIsNotStored) {
  std::string id = create("env", {{"envVars", {{"A", "x"}}}});
  EXPECT_EQ(query("SELECT env_vars FROM scheduled_commands WHERE id = '" + id + "'"), "NULL");
  ASSERT_FALSE(call("update_schedule", {{"id", id}, {"envVars", "{\"A\":\"x\"}"}}).is_error);
  EXPECT_EQ(query("SELECT env_vars FROM scheduled_commands WHERE id = '" + id + "'"), "{\"A\":\"x\"}");
  // On an update the object is not simply ignored: the key is present without a usable string, so
  // the text stored one step earlier is replaced by NULL.
  ASSERT_FALSE(call("update_schedule", {{"id", id}, {"envVars", {{"A", "x"}}}}).is_error);
  EXPECT_EQ(query("SELECT env_vars FROM scheduled_commands WHERE id = '" + id + "'"), "NULL");
}

// A tool call that has to fail: `arguments` is the raw JSON sent and `text` the whole error text
// expected, compared character by character.
struct FailingCall {
  const char* name;
  const char* tool;
  const char* arguments;
  const char* text;
};

// Test listings show the case name rather than the bytes of the case.
void PrintTo(const FailingCall& value, std::ostream* out) { *out << value.name; }

class FailingCallTest : public ScheduleToolsTest, public ::testing::WithParamInterface<FailingCall> {};

// The fixture starts with no schedules and no flow groups, so a count of 0 in both tables shows
// that the failed call left nothing behind.
TEST_P(FailingCallTest, FailsWithItsTextAndWritesNothing) {
  auto reply = call(GetParam().tool, Json::parse(GetParam().arguments));
  EXPECT_TRUE(reply.is_error);
  EXPECT_EQ(reply.text, GetParam().text);
  EXPECT_EQ(query("SELECT COUNT(*) FROM scheduled_commands"), "0");
  EXPECT_EQ(query("SELECT COUNT(*) FROM schedule_flow_groups"), "0");
}

// CreateWithUnknownSnippet also names a chain target, so it covers a create that asks for a flow
// group and then fails on a foreign key: the group must not remain. The step 2147483647 is the
// largest signed 32-bit value, and has to be refused by the range check with its own text.
// DeleteWithNumberId shows that an id of the wrong type is reported as missing.
INSTANTIATE_TEST_SUITE_P(
    Texts, FailingCallTest,
    ::testing::Values(
        FailingCall{"CreateWithoutName", "create_schedule", R"({"command":"c","cronExpression":"* * * * *"})",
                    "Error: Missing required field: name"},
        FailingCall{"CreateWithoutCommand", "create_schedule", R"({"name":"n","cronExpression":"* * * * *"})",
                    "Error: Missing required field: command"},
        FailingCall{"CreateWithoutCron", "create_schedule", R"({"name":"n","command":"c"})",
                    "Error: Missing required field: cronExpression"},
        FailingCall{"CreateWithBadCron", "create_schedule",
                    R"({"name":"n","command":"c","cronExpression":"61 * * * *"})",
                    "Error: Invalid cron expression: value 61 out of range 0-59 in the minutes field"},
        FailingCall{"CreateWithAStepPastTheEndOfTheField", "create_schedule",
                    R"({"name":"n","command":"c","cronExpression":"0 0 */2147483647 * *"})",
                    "Error: Invalid cron expression: step 2147483647 out of range 1-31 in the day-of-month field"},
        FailingCall{
            "CreateWithUnknownSnippet", "create_schedule",
            R"({"name":"n","command":"c","cronExpression":"* * * * *","snippetId":"nope","onFailureScheduleId":"x"})",
            "Error: FOREIGN KEY constraint failed"},
        FailingCall{"UpdateWithoutId", "update_schedule", R"({"name":"n"})", "Error: Missing required field: id"},
        FailingCall{"UpdateUnknown", "update_schedule", R"({"id":"sched-x"})",
                    "Error: Schedule not found: Query returned no rows"},
        FailingCall{"DeleteUnknown", "delete_schedule", R"({"id":"sched-x"})", "Error: Schedule 'sched-x' not found"},
        FailingCall{"DeleteWithNumberId", "delete_schedule", R"({"id":5})", "Error: Missing required field: id"},
        FailingCall{"ToggleUnknown", "toggle_schedule", R"({"id":"sched-x"})",
                    "Error: Schedule not found: Query returned no rows"},
        FailingCall{"ExecutionsWithoutSchedule", "get_executions", R"({"limit":3})",
                    "Error: Missing required field: scheduleId"}),
    [](const auto& test) { return std::string(test.param.name); });

// Seven fields, with seconds first and the year last: midnight on 1 January 2001. The expression
// is well formed, so the create succeeds, but no time after now matches it and the next run is
// null.
TEST_F(ScheduleToolsTest, CronWithoutFurtherOccurrenceIsAcceptedWithoutNextRun) {
  auto reply = call("create_schedule", {{"name", "past"}, {"command", "c"}, {"cronExpression", "0 0 0 1 1 * 2001"}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value["nextRunAt"], nullptr);
}

// Neither target has a group beforehand; creating the schedule that links to them makes one and
// changes the rows of all three. The group takes its name from the new schedule, "C" giving "C
// Flow".
TEST_F(ScheduleToolsTest, ChainLinksPutTheTargetsIntoANewFlowGroup) {
  std::string on_success = create("A");
  std::string on_failure = create("B");
  auto reply = call("create_schedule", {{"name", "C"},
                                        {"command", "c"},
                                        {"cronExpression", "0 * * * *"},
                                        {"onSuccessScheduleId", on_success},
                                        {"onFailureScheduleId", on_failure}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  std::string group = reply.value["flowGroupId"];
  EXPECT_TRUE(group.starts_with("flow-")) << group;
  EXPECT_EQ(query("SELECT name || '|' || owner_id FROM schedule_flow_groups WHERE id = '" + group + "'"),
            "C Flow|LOCAL_ANONYMOUS");
  // Reads a schedule's group and position as one text; a schedule without a group would give
  // "NULL" for the whole.
  auto place = [&](const std::string& id) {
    return query("SELECT flow_group_id || '|' || flow_x || '|' || flow_y FROM scheduled_commands WHERE id = '" + id +
                 "'");
  };
  // The new schedule stands at the origin, with its success target at 260,160 and its failure
  // target at 520,160, so the three do not cover each other.
  EXPECT_EQ(place(on_success), group + "|260.0|160.0");
  EXPECT_EQ(place(on_failure), group + "|520.0|160.0");
  EXPECT_EQ(place(reply.value["id"]), group + "|0.0|0.0");
}

// Here the chain target exists, unlike in the failing-call cases, so there is a row that could be
// changed by mistake. The missing snippet makes the create fail, and neither a new group nor a
// changed target may be left from it.
TEST_F(ScheduleToolsTest, FailedCreateLeavesTheChainTargetsAlone) {
  std::string target = create("A");
  auto reply = call("create_schedule", {{"name", "C"},
                                        {"command", "c"},
                                        {"cronExpression", "0 * * * *"},
                                        {"onFailureScheduleId", target},
                                        {"snippetId", "snp-missing"}});
  ASSERT_TRUE(reply.is_error);
  EXPECT_EQ(query("SELECT COUNT(*) FROM schedule_flow_groups"), "0");
  EXPECT_EQ(query("SELECT flow_group_id FROM scheduled_commands WHERE id = '" + target + "'"), "NULL");
}

// An update tells a key that is absent from one that is null: absent keeps the stored value, null
// clears it. Both links have to go before the schedule leaves its group.
TEST_F(ScheduleToolsTest, NullClearsChainLinksAndTakesTheScheduleOutOfItsGroup) {
  std::string target = create("A");
  auto created =
      call("create_schedule",
           {{"name", "C"}, {"command", "c"}, {"cronExpression", "0 * * * *"}, {"onSuccessScheduleId", target}});
  std::string id = created.value["id"];
  std::string group = created.value["flowGroupId"];

  // The success link is not mentioned and so stays. Adding a second link to a schedule that
  // already has a group reuses that group instead of making another.
  auto kept = call("update_schedule", {{"id", id}, {"onFailureScheduleId", target}});
  ASSERT_FALSE(kept.is_error) << kept.text;
  EXPECT_EQ(kept.value["flowGroupId"], group);

  auto reply =
      call("update_schedule", {{"id", id}, {"onSuccessScheduleId", nullptr}, {"onFailureScheduleId", nullptr}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value["flowGroupId"], nullptr);
  EXPECT_EQ(reply.value["message"], "Schedule 'C' updated successfully");
  // COALESCE keeps the unset columns from turning the whole joined text into NULL. Leaving the
  // group also sets the position back to 0,0.
  EXPECT_EQ(query("SELECT COALESCE(on_success_schedule_id, 'NULL') || '|' || COALESCE(on_failure_schedule_id, 'NULL') "
                  "|| '|' || COALESCE(flow_group_id, 'NULL') || '|' || flow_x || '|' || flow_y "
                  "FROM scheduled_commands WHERE id = '" +
                  id + "'"),
            "NULL|NULL|NULL|0.0|0.0");
  // Taking the schedule out of the group does not delete the group's row.
  EXPECT_EQ(query("SELECT COUNT(*) FROM schedule_flow_groups WHERE id = '" + group + "'"), "1");
}

TEST_F(ScheduleToolsTest, UpdateWithOnlyTheIdKeepsValuesAndFillsMissingDefaults) {
  std::string target = create("A");
  std::string id = create("B", {{"timezone", "Asia/Taipei"}, {"retryCount", 2}});
  // Written directly to get a row with no condition timeout and with a chain link but no group.
  // The times are set to 1 so that any recalculated value is larger, which the query below tests
  // with > 1.
  sql("UPDATE scheduled_commands SET condition_timeout_seconds = NULL, next_run_at = 1, updated_at = 1, "
      "on_success_schedule_id = '" +
      target + "' WHERE id = '" + id + "'");
  auto reply = call("update_schedule", {{"id", id}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value["timezone"], "Asia/Taipei");
  // The unset condition timeout is filled with 30, while the retry count and zone given at
  // creation are kept. Both times have moved on although the request changed no field.
  EXPECT_EQ(query("SELECT condition_timeout_seconds || '|' || retry_count || '|' || timezone || '|' || "
                  "(next_run_at > 1) || '|' || (updated_at > 1) FROM scheduled_commands WHERE id = '" +
                  id + "'"),
            "30|2|Asia/Taipei|1|1");
  // A schedule with a chain link but no group gets one.
  EXPECT_TRUE(reply.value["flowGroupId"].is_string());
}

// A schedule made without a zone takes the host's zone as TZ gives it (the server reads it at the
// call), and its first run is 08:00 on that zone's wall clock.
TEST_F(ScheduleToolsTest, CreateWithoutAZoneTakesTheZoneOfTz) {
  struct Case {
    const char* tz;
    const char* zone;
    std::optional<std::int64_t> utc_offset_seconds;  // for zones without summer time
  };
  // The entries cover the forms TZ can take: a plain zone name, one with a leading colon, and a
  // path into the zoneinfo directory. The last two must be reduced to the bare zone name.
  for (const auto& [tz, zone, utc_offset_seconds] :
       std::vector<Case>{{"Asia/Taipei", "Asia/Taipei", 8 * 3600},
                         {":Asia/Kolkata", "Asia/Kolkata", 5 * 3600 + 1800},
                         {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo", 9 * 3600},
                         {"Europe/Berlin", "Europe/Berlin", std::nullopt}}) {
    // Must be set before the new server is started: a process already running has its own copy of
    // the environment and would not see the change.
    ScopedEnv set("TZ", tz);
    server_ = std::make_unique<McpProcess>();
    auto reply = call("create_schedule", {{"name", "daily"}, {"command", "true"}, {"cronExpression", "0 8 * * *"}});
    ASSERT_FALSE(reply.is_error) << reply.text;
    EXPECT_EQ(reply.value["timezone"], zone) << tz;
    // Berlin's offset from UTC changes with the season, so no fixed offset can be used for it and
    // the check ends with the zone's name.
    if (!utc_offset_seconds) continue;
    // Milliseconds become seconds, and adding the offset gives the zone's wall clock, whose
    // remainder by 86400 is the second of the local day. For Tokyo, 08:00 is 23:00 UTC the day
    // before: 82800 + 32400 = 115200, and 115200 % 86400 = 28800, which is 8 * 3600.
    const std::int64_t wall_clock = reply.value["nextRunAt"].get<std::int64_t>() / 1000 + *utc_offset_seconds;
    EXPECT_EQ(wall_clock % 86400, 8 * 3600) << tz;
  }
}

// The update supplies a valid new cron expression, which would normally give a next run; because
// the schedule is disabled, the next run stays empty. The null zone is stored as NULL and not
// replaced by the host's zone, as it would be for a create without one.
TEST_F(ScheduleToolsTest, UpdateOfADisabledScheduleClearsItsNextRun) {
  std::string id = create("A");
  ASSERT_FALSE(call("toggle_schedule", {{"id", id}}).is_error);
  auto reply = call("update_schedule", {{"id", id}, {"timezone", nullptr}, {"cronExpression", "0 3 * * *"}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value["isEnabled"], false);
  EXPECT_EQ(reply.value["nextRunAt"], nullptr);
  EXPECT_EQ(reply.value["timezone"], nullptr);
  EXPECT_EQ(query("SELECT COALESCE(timezone, 'NULL') || '|' || COALESCE(next_run_at, 'NULL') || '|' || is_enabled "
                  "FROM scheduled_commands WHERE id = '" +
                  id + "'"),
            "NULL|NULL|0");
}

TEST_F(ScheduleToolsTest, CronIsCheckedAgainOnlyWhenItChanged) {
  std::string id = create("A");
  // Puts in an expression the tools would refuse, so that a later check of the stored value would
  // show up as an error.
  sql("UPDATE scheduled_commands SET cron_expression = 'not cron' WHERE id = '" + id + "'");
  auto unchanged = call("update_schedule", {{"id", id}, {"name", "A2"}});
  EXPECT_FALSE(unchanged.is_error) << unchanged.text;
  // The new expression differs from the stored one and is checked. The name read below is still
  // "A2", from the earlier update that was accepted.
  auto changed = call("update_schedule", {{"id", id}, {"cronExpression", "61 * * * *"}});
  EXPECT_EQ(changed.text, "Error: Invalid cron expression: value 61 out of range 0-59 in the minutes field");
  EXPECT_EQ(query("SELECT name FROM scheduled_commands WHERE id = '" + id + "'"), "A2");
}

TEST_F(ScheduleToolsTest, AnotherOwnersScheduleIsInvisible) {
  std::string id = create("theirs");
  ASSERT_FALSE(call("run_now", {{"id", "x"}}).text.empty());
  // No WHERE is needed: the test has stored one schedule.
  sql("UPDATE scheduled_commands SET owner_id = 'someone-else'");
  // With an execution present, the empty list expected from get_executions below comes from the
  // owner check and not from a lack of rows.
  sql("INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status) "
      "VALUES ('exec-1', '" +
      id + "', 1, 2, 1, 'success')");
  EXPECT_EQ(call("list_schedules", Json::object()).value, Json::array());
  // These texts are the same as for an id that does not exist, so the answer does not reveal that
  // another owner has such a schedule.
  EXPECT_EQ(call("update_schedule", {{"id", id}}).text, "Error: Schedule not found: Query returned no rows");
  EXPECT_EQ(call("toggle_schedule", {{"id", id}}).text, "Error: Schedule not found: Query returned no rows");
  EXPECT_EQ(call("delete_schedule", {{"id", id}}).text, "Error: Schedule '" + id + "' not found");
  EXPECT_EQ(call("get_executions", {{"scheduleId", id}}).value, Json::array());
  EXPECT_EQ(call("run_now", {{"id", id}}).text, "Error: Schedule not found: Query returned no rows");
}

TEST_F(ScheduleToolsTest, ToggleTwiceReturnsToTheFirstState) {
  std::string id = create("A");
  auto off = call("toggle_schedule", {{"id", id}});
  // Comparing the whole object also fails on an additional or missing field, which separate checks
  // of single fields would let through.
  EXPECT_EQ(
      off.value,
      (Json{{"id", id}, {"isEnabled", false}, {"nextRunAt", nullptr}, {"message", "Schedule " + id + " disabled"}}));
  // Disabling cleared the next run, so enabling has to work out a new one from the cron
  // expression.
  auto on = call("toggle_schedule", {{"id", id}});
  EXPECT_EQ(on.value["isEnabled"], true);
  EXPECT_TRUE(on.value["nextRunAt"].is_number_integer());
  EXPECT_EQ(on.value["message"], "Schedule " + id + " enabled");
  EXPECT_EQ(query("SELECT is_enabled || '|' || (next_run_at IS NOT NULL) FROM scheduled_commands"), "1|1");
}

// Sets up both kinds of row that refer to the schedule: an execution of it, and a second schedule
// whose failure link points at it.
TEST_F(ScheduleToolsTest, DeleteRemovesExecutionsAndLinksThatPointAtIt) {
  std::string target = create("A");
  std::string chained = create("B", {{"onFailureScheduleId", target}});
  sql("INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status) "
      "VALUES ('exec-1', '" +
      target + "', 1, 2, 1, 'success')");
  auto reply = call("delete_schedule", {{"id", target}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  EXPECT_EQ(reply.value, (Json{{"message", "Schedule '" + target + "' deleted"}}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM schedule_executions"), "0");
  // The linking schedule itself must remain with its link cleared; had it been deleted too,
  // query() would give "<no row>" instead of "NULL".
  EXPECT_EQ(query("SELECT on_failure_schedule_id FROM scheduled_commands WHERE id = '" + chained + "'"), "NULL");
}

TEST_F(ScheduleToolsTest, ListShowsTheOwnersSchedulesNewestFirstAndSkipsUnreadableRows) {
  std::string first = create("first");
  std::string second = create("second");
  std::string broken = create("broken");
  // Schedules created in quick succession can carry the same millisecond, so the first is moved
  // back by one second to make the order certain.
  sql("UPDATE scheduled_commands SET created_at = created_at - 1000 WHERE id = '" + first + "'");
  // 4294967296 is 2^32 and does not fit the 32-bit field. Such a row is left out of the list
  // without failing the call, unlike a request argument of that size, which is cut to its low 32
  // bits.
  sql("UPDATE scheduled_commands SET retry_count = 4294967296 WHERE id = '" + broken + "'");
  auto reply = call("list_schedules", Json::object());
  ASSERT_FALSE(reply.is_error) << reply.text;
  ASSERT_EQ(reply.value.size(), 2u);
  EXPECT_EQ(reply.value[0]["id"], second);
  EXPECT_EQ(reply.value[1]["id"], first);
  EXPECT_EQ(reply.value[0].size(), 31u);
}

// The list's text is written escaped in one pass; it must read back as the same pretty text a
// JSON library writes, every character of the rows kept (a byte that is not UTF-8 as U+FFFD).
TEST_F(ScheduleToolsTest, ListTextKeepsEveryCharacterInThePrettyForm) {
  std::string id = create("odd");
  std::string plain = create("plain", {{"timezone", "Europe/Berlin"}});
  // Gives a few numeric columns other values, a fraction among them, so the text comparison below
  // covers how numbers are written too.
  sql("UPDATE scheduled_commands SET flow_x = 12.5, last_run_at = 5 WHERE id = '" + plain + "'");
  // char() supplies the control characters and the cast of X'FF' a single byte that is not valid
  // UTF-8. Quotes doubled inside the statement are SQL's way of writing one quote.
  sql("UPDATE scheduled_commands SET name = 'q\"b\\s' || char(10, 9, 13, 8, 12, 1, 31, 127) || "
      "'\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80' || CAST(X'FF' AS TEXT) || ' \\\"end', "
      "command = 'echo \"$HOME\" | tr -d ''\\n''', env_vars = '{\"A\":\"x\\\"y\"}' WHERE id = '" + id + "'");
  auto reply = call("list_schedules", Json::object());
  ASSERT_FALSE(reply.is_error) << reply.text;
  ASSERT_EQ(reply.value.size(), 2u);
  // Parsing the text and writing it again with two-space indentation must give the same bytes.
  // This fixes the key order as well, since nlohmann::json keeps object keys sorted.
  EXPECT_EQ(reply.text, reply.value.dump(2));
  // Both schedules may have the same creation time, so the row is found by its id and not by its
  // position.
  const Json& odd = reply.value[0]["id"] == id ? reply.value[0] : reply.value[1];
  EXPECT_EQ(odd["name"], "q\"b\\s\n\t\r\b\f\x01\x1f\x7f\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80\xEF\xBF\xBD \\\"end");
  EXPECT_EQ(odd["command"], "echo \"$HOME\" | tr -d '\\n'");
  EXPECT_EQ(odd["envVars"], "{\"A\":\"x\\\"y\"}");
}

struct ListOrder {
  const char* name;
  std::vector<int> created_at;  // of the schedules in the order they were stored
  std::vector<int> listed;      // the places in that order, as the list gives them
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the type it prints.
void PrintTo(const ListOrder& value, std::ostream* out) { *out << value.name; }

class ListOrderTest : public ScheduleToolsTest, public ::testing::WithParamInterface<ListOrder> {};

// Newest first; schedules created at the same time keep the order in which they were stored.
TEST_P(ListOrderTest, NewestFirstAndTiesInStoredOrder) {
  std::vector<std::string> ids;
  // The schedules are created one by one through the server, which fixes the stored order, and
  // each is given its creation time directly afterwards. The name uses the size before the new id
  // is added: s0, s1 and so on.
  for (int created_at : GetParam().created_at) {
    ids.push_back(create("s" + std::to_string(ids.size())));
    sql("UPDATE scheduled_commands SET created_at = " + std::to_string(created_at) + " WHERE id = '" + ids.back() +
        "'");
  }
  auto reply = call("list_schedules", Json::object());
  ASSERT_FALSE(reply.is_error) << reply.text;
  std::vector<std::string> listed;
  for (const auto& schedule : reply.value) listed.push_back(schedule["id"].get<std::string>());
  std::vector<std::string> expected;
  // Turns the expected places into the ids the server gave out in this run.
  for (int place : GetParam().listed) expected.push_back(ids[static_cast<std::size_t>(place)]);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(reply.text, reply.value.dump(2));
}

// In Mixed, the time 9 stands at place 3, the two 7s at places 1 and 4, and the two 2s at places 0
// and 2. Newest first with ties in stored order gives 3, 1, 4, 0, 2.
INSTANTIATE_TEST_SUITE_P(
    Orders, ListOrderTest,
    ::testing::Values(ListOrder{"NewestStoredLast", {1, 2, 3}, {2, 1, 0}},
                      ListOrder{"NewestStoredFirst", {3, 2, 1}, {0, 1, 2}},
                      ListOrder{"AllAtOnce", {5, 5, 5, 5}, {0, 1, 2, 3}},
                      ListOrder{"Mixed", {2, 7, 2, 9, 7}, {3, 1, 4, 0, 2}}),
    [](const auto& test) { return std::string(test.param.name); });

// Writes bytes as the digits of an SQL blob literal X'...', so quotes, zero bytes and invalid
// UTF-8 can go into a statement unharmed. The byte 0xC3 becomes "C3".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    // The cast is needed because char may be signed: 0xC3 would then be negative, and shifting it
    // would give an index outside the digit table.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

// Every kind of byte that needs attention, at every place of a sixteen-byte block and at the end of
// the text, read back as the same character (a byte that is not UTF-8 as U+FFFD), the whole text in
// the pretty form.
TEST_F(ScheduleToolsTest, ListKeepsEveryCharacterWhereverItStands) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Pairs of the bytes stored and the characters expected back. The zero byte needs the count
  // constructor, as a string made from the literal "\0" would be empty. For the broken sequences,
  // the replacement character is expected once per byte, not once per sequence.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"\"", "\""},
      {"\\", "\\"},
      {"\n", "\n"},
      {std::string(1, '\0'), std::string(1, '\0')},
      {"\x1f", "\x1f"},
      {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE6\xBC\xA2", "\xE6\xBC\xA2"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", replacement},
      {"\xE6\xBC", replacement + replacement},  // cut short
      {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate's code
  };
  std::string first = create("first");
  std::map<std::string, std::string> expected;  // by id
  int n = 0;
  for (const auto& [stored, read] : kinds) {
    // Places 0 to 15 cover a whole block, and 16 and 17 the start of the next. At place 15 a
    // two-byte character has its first byte in one block and its second in the following one.
    for (std::size_t place = 0; place <= 17; ++place) {
      // With 0 the tested bytes end the text; with 20 more than a full block follows them.
      for (std::size_t after : {std::size_t{0}, std::size_t{20}}) {
        const std::string id = "odd-" + std::to_string(++n);
        // Copies the first schedule's row with a new id and name inside the database. This gets
        // bytes into the name that a JSON request could not carry as they are, and saves 432
        // create calls: 12 kinds, 18 places, 2 endings.
        sql("INSERT INTO scheduled_commands (id, name, command, working_directory, cron_expression, owner_id, "
            "created_at, updated_at) SELECT '" + id + "', CAST(X'" + hex(std::string(place, 'a') + stored + std::string(after, 'b')) +
            "' AS TEXT), command, working_directory, cron_expression, owner_id, created_at, updated_at "
            "FROM scheduled_commands WHERE id = '" + first + "'");
        expected[id] = std::string(place, 'a') + read + std::string(after, 'b');
      }
    }
  }
  auto reply = call("list_schedules", Json::object());
  ASSERT_FALSE(reply.is_error) << reply.text;
  // The one extra row is the schedule the others were copied from.
  ASSERT_EQ(reply.value.size(), expected.size() + 1);
  EXPECT_EQ(reply.text, reply.value.dump(2));
  for (const auto& schedule : reply.value) {
    auto id = schedule["id"].get<std::string>();
    if (id != first) {
      EXPECT_EQ(schedule["name"], expected[id]) << id;
    }
  }
}

// Output of hundreds of kilobytes, nearly every character several bytes long: none is cut in two
// however the text is taken in pieces.
TEST_F(ScheduleToolsTest, LongOutputKeepsItsCharactersWhole) {
  std::string id = create("A");
  std::string output;
  for (int i = 0; i < 30000; ++i) output += "\xE2\x82\xAC";
  for (int i = 0; i < 30000; ++i) output += "\xC3\xA9\n";
  for (int i = 0; i < 20000; ++i) output += "\xF0\x9F\x98\x80\"";
  sql("INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status, stdout) "
      "VALUES ('exec-1', '" + id + "', 1, 2, 1, 'success', CAST(X'" + hex(output) + "' AS TEXT))");
  auto reply = call("get_executions", {{"scheduleId", id}});
  ASSERT_FALSE(reply.is_error) << reply.text;
  ASSERT_EQ(reply.value.size(), 1u);
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing both long strings, as
  // EXPECT_EQ would.
  EXPECT_TRUE(reply.value[0]["stdout"] == output);
  EXPECT_EQ(reply.text, reply.value.dump(2));
}

// A four-byte character whose last byte is the first past a piece of the text (64 KiB) stays whole.
TEST_F(ScheduleToolsTest, ACharacterAcrossThePieceBoundaryStaysWhole) {
  // Stores one execution under a schedule of its own and returns the reply that lists it. The
  // names passed must be equally long, because they are part of the execution id and so shift what
  // follows in the text.
  auto executions_text = [&](const std::string& name, const std::string& output) {
    std::string id = create(name);
    sql("INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status, stdout) "
        "VALUES ('exec-" + name + "', '" + id + "', 1, 2, 1, 'success', CAST(X'" + hex(output) + "' AS TEXT))");
    return call("get_executions", {{"scheduleId", id}});
  };
  // Where the output begins in the text: the same for every execution with values of these lengths.
  const std::size_t start = executions_text("A", "@start@").text.find("@start@");
  ASSERT_NE(start, std::string::npos);
  const std::size_t kPiece = 64 * 1024;
  // The filler ends at text offset 65533, so the character takes offsets 65533 to 65536: three
  // bytes in the first 65536 and the fourth just after them. Neither the filler nor the character
  // is escaped, so one byte of output is one byte of text.
  const std::string output = std::string(kPiece - 3 - start, 'a') + "\xF0\x9F\x98\x80" + "z";
  auto reply = executions_text("B", output);
  ASSERT_FALSE(reply.is_error) << reply.text;
  // Confirms that the character really stands across the boundary; if the text before the output
  // changed in length, the last check could pass without testing this case.
  ASSERT_EQ(reply.text.substr(kPiece - 3, 4), "\xF0\x9F\x98\x80");
  EXPECT_TRUE(reply.value[0]["stdout"] == output);
}

TEST_F(ScheduleToolsTest, ExecutionsComeNewestFirstUpToTheLimit) {
  std::string id = create("A");
  // The recursive query makes 250 executions whose start time equals their number, so exec-250 is
  // the newest. The trigger source and chain depth are stored as NULL to show what they are read
  // as.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
      "INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status, "
      "trigger_source, chain_depth) SELECT 'exec-' || i, '" +
      id + "', i, i + 1, 1, 'success', NULL, NULL FROM n");
  // Takes the arguments by value and sets the camelCase schedule id itself, so callers pass just
  // what varies.
  auto executions = [&](Json arguments) {
    arguments["scheduleId"] = id;
    auto reply = call("get_executions", arguments);
    EXPECT_FALSE(reply.is_error) << reply.text;
    return reply.value;
  };
  auto first_page = executions(Json::object());
  ASSERT_EQ(first_page.size(), 20u);
  // The NULL trigger source is read as "scheduled" and the NULL chain depth as 0, while the exit
  // code and outputs stay null. The attempt, which the insert does not name, is 1.
  EXPECT_EQ(first_page[0], (Json{{"id", "exec-250"},
                                 {"scheduleId", id},
                                 {"startedAt", 250},
                                 {"finishedAt", 251},
                                 {"durationMs", 1},
                                 {"exitCode", nullptr},
                                 {"stdout", nullptr},
                                 {"stderr", nullptr},
                                 {"status", "success"},
                                 {"attempt", 1},
                                 {"triggerSource", "scheduled"},
                                 {"parentExecutionId", nullptr},
                                 {"chainDepth", 0},
                                 {"conditionOutput", nullptr}}));
  // The limit is the statement's LIMIT unchanged: no upper bound, a negative one is every row.
  struct Case {
    Json limit;
    std::size_t expected;
  };
  // The string "5" is not an integer, so it counts as absent and gives the default of 20. A limit
  // of 500 gives the 250 rows there are, and 0 is a real limit, not a request for the default.
  for (const auto& [limit, expected] : std::vector<Case>{
           {-1, 250u}, {0, 0u}, {5, 5u}, {500, 250u}, {200, 200u}, {"5", 20u}}) {
    EXPECT_EQ(executions({{"limit", limit}}).size(), expected) << limit.dump();
  }
  // Both spellings of the id are sent, and the three rows show that the camelCase one was used: no
  // execution belongs to "ignored".
  EXPECT_EQ(executions({{"schedule_id", "ignored"}, {"limit", 3}}).size(), 3u);
}

}  // namespace
}  // namespace tessary::testing
