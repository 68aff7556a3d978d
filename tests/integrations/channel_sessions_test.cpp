// The channel panel's reads of the channel server's tables, on the application's real database:
// liveness by heartbeat age, the newest task, missing tables, a second writer, the start-up
// tidying, and the real channel server under bun registering itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/router.hpp"
#include "app/runtime.hpp"
#include "commands/channel.hpp"
#include "common/process_group.hpp"
#include "db/connection.hpp"
#include "integration_fixture.hpp"
#include "support/run_command.hpp"

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One database per test program, as the application has one per process.
const fs::path& data_root() {
  // The lambda runs on the first call only. Should it throw, the static stays unset, the running
  // test fails, and the next call tries again.
  static const fs::path root = [] {
    const fs::path made = testing::make_temp_dir("tessary-channel-db");
    fs::create_directories(made / "app.tessary");
    // Opens the database for the application's own code. The tests reach the same file from
    // outside through the sqlite3 program.
    auto opened = db::init_database_at(made / "app.tessary" / "tessary.db");
    if (!opened) throw std::runtime_error(opened.error());
    return made;
  }();
  return root;
}
std::string db_file() { return (data_root() / "app.tessary" / "tessary.db").string(); }

// The tests create these tables themselves, so each can choose which of them exist. session()
// inserts without naming columns and relies on this order.
constexpr const char* kSessionsTable =
    "CREATE TABLE agent_sessions (name TEXT PRIMARY KEY, role TEXT NOT NULL, role_description TEXT, pid INTEGER, "
    "cwd TEXT, status TEXT NOT NULL DEFAULT 'active', started_at TEXT NOT NULL, last_heartbeat TEXT NOT NULL);";
constexpr const char* kMessagesTable =
    "CREATE TABLE agent_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, to_session TEXT NOT NULL, "
    "from_session TEXT NOT NULL, content TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending', "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')));";

void sql(const std::string& statements) {
  // With bail on, sqlite3 stops at the first failing statement, so a mistake in a test's set-up is
  // reported here and not hidden by later ones.
  const auto output = testing::run_sqlite3(db_file(), ".bail on\n" + statements);
  ASSERT_EQ(output.exit_code, 0) << output.err;
}

// Columns come back separated by "|", and each row ends with a newline, as the expected texts
// show.
std::string query(const std::string& statement) { return testing::run_sqlite3(db_file(), statement).out; }

// A session row whose heartbeat is `age_seconds` old.
std::string session(const std::string& name, const std::string& role, int age_seconds, int started_offset = 0,
                    const std::string& status = "active") {
  // Sessions start one hour ago plus the offset, so a larger offset means a younger session: 20
  // gives 3580 seconds ago. SQLite computes both times when the row is inserted.
  return "INSERT INTO agent_sessions VALUES ('" + name + "', '" + role + "', 'does " + name + "', 4242, '/w/" + name +
         "', '" + status + "', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-3600 seconds', '+" +
         std::to_string(started_offset) + " seconds'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-" +
         std::to_string(age_seconds) + " seconds'));";
}

std::string message(const std::string& to, const std::string& from, const std::string& content,
                    const std::string& status, const std::string& age) {
  // The age is a SQLite time modifier without its sign, such as "25 hours", which becomes '-25
  // hours'.
  return "INSERT INTO agent_messages (to_session, from_session, content, status, created_at) VALUES ('" + to + "', '" +
         from + "', '" + content + "', '" + status + "', datetime('now', '-" + age + "'));";
}

std::vector<std::string> names(const std::vector<ChannelAgent>& agents) {
  std::vector<std::string> out;
  for (const auto& agent : agents) out.push_back(agent.name);
  return out;
}

class ChannelSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database has to be open before the first statement reaches its file.
    data_root();
    // The file is shared by the whole program, so each test begins by dropping what the one before
    // left.
    sql("DROP TABLE IF EXISTS agent_sessions; DROP TABLE IF EXISTS agent_messages;");
  }
  void tables() { sql(std::string(kSessionsTable) + kMessagesTable); }
};

TEST_F(ChannelSessions, WithoutTablesEverythingIsEmptyAndQuiet) {
  EXPECT_EQ(*get_channel_stats(), (ChannelStats{0, 0, 0}));
  EXPECT_THAT(*get_channel_agents(), ::testing::IsEmpty());
  // Has no result to check: it only must not fail when there is nothing to tidy.
  cleanup_stale_sessions();
}

TEST_F(ChannelSessions, HeartbeatAgeDecidesWhoIsListedMarkedAndDeleted) {
  tables();
  // The ages lie around both limits: 10 seconds is alive, 40 is silent, and 301 is just past the 5
  // minutes after which a row is deleted.
  sql(session("fresh", "worker", 10) + session("quiet", "worker", 40) + session("gone", "worker", 301) +
      session("old", "worker", 301, 0, "disconnected"));

  EXPECT_EQ(get_channel_stats()->total_agents, 1u);
  // Counting leaves the rows alone: the silent session is not counted but still marked active.
  // Only the listing below changes it.
  EXPECT_EQ(query("SELECT status FROM agent_sessions WHERE name = 'quiet';"), "active\n");

  auto agents = get_channel_agents();
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ(names(*agents), std::vector<std::string>{"fresh"});
  // "gone" is marked and, its heartbeat being over 5 minutes old, deleted by the same listing.
  EXPECT_EQ(query("SELECT name, status FROM agent_sessions ORDER BY name;"), "fresh|active\nquiet|disconnected\n");
}

TEST_F(ChannelSessions, AgentsComeOldestFirstWithTheirNewestTask) {
  tables();
  // The rows go in out of order, so the result cannot follow insertion. The pending message goes
  // in last and has the highest id, yet at 10 minutes it is older than the one from 1 minute ago,
  // so choosing by id would give the wrong task.
  sql(session("worker-2", "worker", 1, 20) + session("supervisor", "supervisor", 1, 0) +
      session("worker-1", "worker", 1, 10) + message("worker-1", "supervisor", "first task", "delivered", "2 hours") +
      message("worker-1", "supervisor", "newest task", "delivered", "1 minute") +
      message("worker-1", "worker-2", "older pending", "pending", "10 minutes"));

  auto agents = get_channel_agents();
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ(names(*agents), (std::vector<std::string>{"supervisor", "worker-1", "worker-2"}));
  EXPECT_EQ((*agents)[1].current_task, "newest task");
  EXPECT_EQ((*agents)[1].current_task_from, "supervisor");
  EXPECT_EQ((*agents)[1].role_description, "does worker-1");
  EXPECT_EQ((*agents)[1].pid, 4242);
  EXPECT_EQ((*agents)[1].cwd, "/w/worker-1");
  // The supervisor sent messages but received none, and a task belongs to the receiver.
  EXPECT_EQ((*agents)[0].current_task, std::nullopt);
  EXPECT_EQ((*agents)[0].current_task_from, std::nullopt);
  // One pending message, two delivered ones and three live agents.
  EXPECT_EQ(*get_channel_stats(), (ChannelStats{1, 2, 3}));
}

TEST_F(ChannelSessions, RowsOfTheWrongKindAreLeftOut) {
  tables();
  // SQLite keeps a value that does not fit its column's type: 'many' stays text in the integer
  // column, and the X'' values are stored as blobs.
  sql(session("good", "worker", 1) + session("bad-pid", "worker", 1) + session("bad-cwd", "worker", 1) +
      "UPDATE agent_sessions SET pid = 'many' WHERE name = 'bad-pid';"
      "UPDATE agent_sessions SET cwd = X'2F77' WHERE name = 'bad-cwd';"
      "UPDATE agent_sessions SET role_description = X'41' WHERE name = 'good';");
  auto agents = get_channel_agents();
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ(names(*agents), std::vector<std::string>{"good"});
  // A description of the wrong type only reads as missing, while a wrong pid or cwd drops the
  // whole row.
  EXPECT_EQ((*agents)[0].role_description, std::nullopt);
}

TEST_F(ChannelSessions, WithoutTheMessagesTableTheCountStillAnswers) {
  sql(std::string(kSessionsTable) + session("fresh", "worker", 1));
  // The two message counts fall back to zero without spoiling the count of agents.
  EXPECT_EQ(*get_channel_stats(), (ChannelStats{0, 0, 1}));
  // The listing also needs the messages, for the current task, and so comes back empty although a
  // live session exists.
  EXPECT_THAT(*get_channel_agents(), ::testing::IsEmpty());
}

TEST_F(ChannelSessions, StartUpTidyingRemovesOldDeliveredMessagesAndStaleSessions) {
  tables();
  // The messages lie on both sides of a day: 25 hours is old enough to go, 23 is not.
  sql(session("quiet", "worker", 40) + session("old", "worker", 400, 0, "disconnected") +
      message("quiet", "s", "old delivered", "delivered", "25 hours") +
      message("quiet", "s", "old pending", "pending", "25 hours") +
      message("quiet", "s", "recent delivered", "delivered", "23 hours"));
  cleanup_stale_sessions();
  EXPECT_EQ(query("SELECT name, status FROM agent_sessions;"), "quiet|disconnected\n");
  // The pending message is as old as the deleted one but stays, since nobody has received it.
  EXPECT_EQ(query("SELECT content FROM agent_messages ORDER BY id;"), "old pending\nrecent delivered\n");
}

TEST_F(ChannelSessions, ASecondWriterHoldingTheFileMakesTheListingWaitNotFail) {
  tables();
  sql(session("fresh", "worker", 1));
  std::thread writer([] {
    // BEGIN IMMEDIATE takes the write lock at once, and counting to three million holds it for a
    // while before the commit. The listing also writes, as it marks and deletes stale rows, so it
    // meets this lock.
    testing::run_sqlite3(db_file(), "BEGIN IMMEDIATE;\n" + session("late", "worker", 0, 5) +
                                        "SELECT 1 FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                                        "n WHERE i < 3000000) SELECT count(*) FROM n);\nCOMMIT;\n");
  });
  // Gives the other process time to take the lock first.
  std::this_thread::sleep_for(50ms);
  auto agents = get_channel_agents();
  // Joined before any assertion: a failing ASSERT would return with the thread still joinable,
  // which ends the program.
  writer.join();
  ASSERT_TRUE(agents) << agents.error();
  // "late" may or may not be listed, depending on when the commit landed, so only "fresh" is
  // required.
  EXPECT_THAT(names(*agents), ::testing::Contains("fresh"));
  EXPECT_EQ(get_channel_stats()->total_agents, 2u);
}

TEST_F(ChannelSessions, RoutedListAnswersTheRecordForm) {
  tables();
  sql(session("solo", "supervisor", 1));
  app::Runtime runtime;
  app::Router router(runtime);
  bind_channel_commands(router);
  auto reply = router.call("get_channel_agents");
  ASSERT_TRUE(reply) << reply.error();
  const auto text = app::reply_to_text(*reply);
  // Only the start is compared, because the times that follow change with each run. Missing values
  // must appear as null and not be left out.
  EXPECT_THAT(text, ::testing::StartsWith(R"([{"name":"solo","role":"supervisor","roleDescription":"does solo",)"
                                          R"("currentTask":null,"currentTaskFrom":null,"pid":4242,"cwd":"/w/solo",)"
                                          R"("status":"active","startedAt":")"));
  EXPECT_EQ(app::reply_to_text(*router.call("get_channel_stats")), R"({"pending":0,"delivered":0,"totalAgents":1})");
}

// Uses the integration fixture for its temporary home and search path, so the tables are not
// dropped for it and the test does that itself.
class RealChannelServer : public testing::IntegrationTest {};

TEST_F(RealChannelServer, RegistersItselfAndIsListed) {
  data_root();
  ASSERT_TRUE(fs::exists(testing::peer_bin() / "bun")) << "run scripts/install-deps";
  set_path(testing::peer_bin().string() + ":/usr/bin:/bin");
  use_executable_directory_for_tests(fs::path(TESSARY_BINARY_DIR));
  auto installed = install_channel_to_claude();
  ASSERT_TRUE(installed) << installed.error();
  // The server has to create its own tables, which checks its real layout against the reading
  // code.
  testing::run_sqlite3(db_file(), "DROP TABLE IF EXISTS agent_sessions; DROP TABLE IF EXISTS agent_messages;");

  auto environment = process::current_environment();
  // Leads the server to the folder tree made by data_root(), and so to the same database file the
  // application has open.
  process::set_environment_value(environment, "XDG_DATA_HOME", data_root().string());
  process::set_environment_value(environment, "TESSARY_SESSION", "supervisor-k3x9");
  process::set_environment_value(environment, "TESSARY_ROLE", "supervisor");
  process::set_environment_value(environment, "TESSARY_ROLE_DESC", "Plan the work");
  // The server serves standard input; a pipe that stays open keeps it running.
  auto server = process::ProcessGroup::spawn(
      {"/bin/sh", {"-c", "tail -f /dev/null | exec bun run \"$0\"", (fs::path(*installed) / "index.ts").string()},
       environment, "/tmp"});
  ASSERT_TRUE(server) << server.error();

  std::vector<ChannelAgent> agents;
  for (int i = 0; i < 300 && agents.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    // A failed listing is ignored and tried again. The loop ends with the first agent or after 300
    // rounds of 50 ms, about 15 seconds.
    if (auto listed = get_channel_agents()) agents = *listed;
  }
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].name, "supervisor-k3x9");
  EXPECT_EQ(agents[0].role, "supervisor");
  EXPECT_EQ(agents[0].role_description, "Plan the work");
  // The folder the process was started in, not the one that holds its script.
  EXPECT_EQ(agents[0].cwd, "/tmp");
  EXPECT_TRUE(agents[0].pid.has_value());
  // The same form of time, with milliseconds and Z, that session() writes.
  EXPECT_THAT(agents[0].last_heartbeat, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z"));
  EXPECT_EQ(get_channel_stats()->total_agents, 1u);
  // The signal goes to the whole group, because the shell's pipeline also holds a tail that would
  // never end by itself.
  server->signal_group(SIGTERM);
  server->reap();
  std::string status;
  // Polls for up to 5 seconds for the row to change. The row itself stays and is only marked, so a
  // clean stop shows as "disconnected" at once, without waiting for the heartbeat to age.
  for (int i = 0; i < 100 && status != "disconnected\n"; ++i) {
    std::this_thread::sleep_for(50ms);
    status = query("SELECT status FROM agent_sessions;");
  }
  EXPECT_EQ(status, "disconnected\n");
}

}  // namespace
}  // namespace tessary::commands
