// Start-up (the database that must already exist, the owner read once) and the tool catalogue
// as agents read it.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include "mcp/mcp_process.hpp"
#include "support/temp_home.hpp"

namespace tessary::testing {
namespace {

TEST(StartupTest, WithoutTheDatabaseItExitsBeforeReadingAndCreatesNothing) {
  TempHome home;
  McpProcess server;
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
              "\n");
  auto ending = server.finish();
  EXPECT_EQ(ending.exit_code, 1);
  EXPECT_EQ(ending.rest_of_output, "");
  EXPECT_EQ(ending.error_output, "tessary-mcp: Tessary database not found at " + home.db_path().string() +
                                     ". Please launch Tessary at least once.\n");
  EXPECT_FALSE(std::filesystem::exists(home.db_path()));
}

TEST(StartupTest, AFileThatIsNotADatabaseIsReported) {
  TempHome home;
  std::filesystem::create_directories(home.data_dir());
  { std::ofstream(home.db_path()) << "this is not a database, just some text that is long enough to matter"; }
  McpProcess server;
  auto ending = server.finish();
  EXPECT_EQ(ending.exit_code, 1);
  EXPECT_EQ(ending.error_output, "tessary-mcp: file is not a database\n");
}

struct OwnerCase {
  const char* name;
  const char* statement;
  const char* owner;
};

// Test listings show the case name rather than the bytes of the case.
void PrintTo(const OwnerCase& value, std::ostream* out) { *out << value.name; }

class OwnerTest : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerTest, IsReadOnceAtStartAndOwnsWhatTheServerWrites) {
  TempHome home;
  create_app_database();
  {
    auto db = open_app_database();
    ASSERT_TRUE(db.exec(GetParam().statement));
  }
  McpProcess server;
  auto reply = tool_reply(
      server.call(tool_call(1, "create_schedule", {{"name", "n"}, {"command", "c"}, {"cronExpression", "* * * * *"}})));
  ASSERT_FALSE(reply.is_error) << reply.text;
  auto ending = server.finish();
  EXPECT_EQ(ending.error_output, "tessary-mcp v1.16.0 started (owner: " + std::string(GetParam().owner) + ")\n");
  auto db = open_app_database();
  auto select = db.prepare("SELECT owner_id FROM scheduled_commands");
  ASSERT_TRUE(select && *select->step());
  EXPECT_EQ(select->column_text(0), GetParam().owner);
}

INSTANTIATE_TEST_SUITE_P(
    CurrentUser, OwnerTest,
    ::testing::Values(OwnerCase{"SignedIn", "UPDATE current_user SET user_id = 'user-42'", "user-42"},
                      OwnerCase{"NullUser", "UPDATE current_user SET user_id = NULL", "LOCAL_ANONYMOUS"},
                      OwnerCase{"NoRow", "DELETE FROM current_user", "LOCAL_ANONYMOUS"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CatalogueTest, ListsTheEightToolsWithTheirSchemasInWireOrder) {
  TempHome home;
  create_app_database();
  McpProcess server;
  server.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
              "\n");
  std::string line = server.read_line();
  Json reply = Json::parse(line);
  std::vector<std::string> names;
  for (const auto& tool : reply["result"]["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"list_schedules", "create_schedule", "update_schedule", "delete_schedule",
                                             "toggle_schedule", "get_executions", "run_now", "cancel_execution"}));

  // Members in byte order, arrays in their own order, numbers as written.
  for (
      const char* fragment :
      {R"W({"id":2,"jsonrpc":"2.0","result":{"tools":[{"description":"List all scheduled commands in Tessary.)W",
       R"W("inputSchema":{"properties":{},"required":[],"type":"object"},"name":"list_schedules"})W",
       R"W("inputSchema":{"properties":{"command":{"description":"Shell command to execute (runs via sh -c)","type":"string"},"conditionCommand":{)W",
       R"W("conditionTimeoutSeconds":{"description":"Timeout for the condition command in seconds (default: 30)","type":"integer"},"cronExpression":)W",
       R"W("envVars":{"description":"Environment variables as JSON string, e.g., '{\"KEY\": \"value\"}'","type":"string"})W",
       R"W("idleTimeoutSeconds":{"description":"Seconds of stdout/stderr silence before idle-mode kill (ignored in other modes)","minimum":1,"type":"integer"})W",
       "\"longRunMultiplier\":{\"description\":\"Multiplier \xC3\x97 average execution time; exceeding this triggers a "
       "user warning\",\"minimum\":1.0,\"type\":\"number\"}",
       R"W("timeoutMode":{"description":"Timeout policy: total=absolute deadline; idle=kill after no output for idle_timeout_seconds; none=no deadline (only manual cancel)","enum":["total","idle","none"],"type":"string"})W",
       R"W("required":["name","command","cronExpression"],"type":"object"},"name":"create_schedule"})W",
       R"W("notifyOnFailure":{"type":"boolean"},"notifyOnSuccess":{"type":"boolean"},"onFailureScheduleId":{"description":"Schedule ID to trigger on failure (null to clear)","type":["string","null"]})W",
       R"W("limit":{"description":"Maximum number of executions to return (default: 20)","type":"integer"},"scheduleId":{"description":"Schedule ID to get executions for","type":"string"}},"required":["scheduleId"])W",
       R"W("name":"cancel_execution"}]}})W"}) {
    EXPECT_NE(line.find(fragment), std::string::npos) << fragment;
  }
  EXPECT_TRUE(line.ends_with(R"("name":"cancel_execution"}]}})"));
}

}  // namespace
}  // namespace tessary::testing
