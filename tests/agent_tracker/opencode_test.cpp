// The OpenCode reader over real databases made with the sqlite3 tool: the schema variants it
// probes, stored times in every form, the title filter, unreadable rows, the detail, and a file
// locked by another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "agent_tracker/opencode.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

// Covers the listing and detail calls of the reader, its time parser and its model index. A
// database test makes an OpenCodeHome, runs SQL to build the file, then hands base() to a reader
// call, so the SQL has to come first. The parameterised tests take their SQL and expected result
// from case structs, while ids() and row_fields() reduce sessions to values that compare in one
// step. The two lock tests add an ExclusiveLock, a second process that keeps the file locked
// during the call. The time parser and the model index are tested without any file.
extern char** environ;

namespace tessary::agent_tracker {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A home directory with the OpenCode data directory in place but no database yet. The first sql()
// call creates opencode.db, so a test that skips it sees the state of having no file. Later calls
// add to the same database.
class OpenCodeHome {
 public:
  // The directory is made here because SQLite creates a missing database file but not the
  // directories above it.
  OpenCodeHome() : base_(home_.home() / ".local" / "share" / "opencode") { fs::create_directories(base_); }
  const fs::path& base() const { return base_; }
  fs::path db() const { return base_ / "opencode.db"; }
  // Runs the statements through the sqlite3 tool. ASSERT_EQ returns from this function only, so
  // after failed SQL the calling test is marked as failed but still goes on to its own checks.
  void sql(const std::string& statements) const {
    const auto out = tessary::testing::run_sqlite3(db().string(), statements);
    ASSERT_EQ(out.exit_code, 0) << out.err;
  }

 private:
  // Has to stay declared before base_: members are initialised in declaration order, and base_ is
  // built from home_.home().
  tessary::testing::TempHome home_;
  fs::path base_;
};

// Many inserts below give values by position, without naming columns, so adding or reordering
// columns here shifts them. Both tables take seven values, and for a session the third is the cost
// and the last two are the times.
constexpr const char* kCurrentSchema =
    "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, cost REAL, prompt_tokens INTEGER,"
    " completion_tokens INTEGER, created_at TEXT, updated_at TEXT);"
    "CREATE TABLE message (id TEXT, session_id TEXT, role TEXT, model TEXT, prompt_tokens INTEGER,"
    " completion_tokens INTEGER, created_at TEXT);";

// Keeps the order of the list, so comparing the result checks the sorting as well as which
// sessions were found.
std::vector<std::string> ids(const std::vector<AgentSessionInfo>& sessions) {
  std::vector<std::string> out;
  for (const auto& session : sessions) out.push_back(session.id);
  return out;
}

// The fields a session row fills.
Json row_fields(const AgentSessionInfo& s) {
  // An absent optional becomes JSON null, which the cases write as nullptr. Json compares numbers
  // by value across integer and floating types, so a case may write 1200 for an unsigned count.
  return {{"model", s.model_name ? Json(*s.model_name) : Json()},
          {"input", s.total_input_tokens},
          {"output", s.total_output_tokens},
          {"cost", s.estimated_cost_usd},
          {"started", s.started_at ? Json(*s.started_at) : Json()},
          {"ended", s.ended_at ? Json(*s.ended_at) : Json()}};
}

// One database layout and the row_fields() result it must give. The SQL has to leave exactly one
// readable session, with id s1, because the test checks both.
struct SchemaCase {
  std::string name;
  std::string sql;
  Json expected;
};

class OpenCodeSchemas : public ::testing::TestWithParam<SchemaCase> {};

// Checks the fields that vary by schema against the case, then those that must come out the same
// whatever the schema.
TEST_P(OpenCodeSchemas, ListsWithTheResolvedColumns) {
  OpenCodeHome home;
  home.sql(GetParam().sql);
  auto sessions = opencode::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 1u);
  const AgentSessionInfo& s = (*sessions)[0];
  EXPECT_EQ(row_fields(s), GetParam().expected);
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.agent_type, "opencode");
  EXPECT_EQ(s.session_file, "opencode://s1");
  // Listing leaves the count at zero even in the "current" case, where s1 has two messages. Only
  // the detail call counts them.
  EXPECT_EQ(s.message_count, 0u);
  EXPECT_EQ(s.project_path, std::nullopt);
  EXPECT_EQ(s.summary, std::nullopt);  // the title only filters
  EXPECT_EQ(s.total_cache_read_tokens, 0u);
}

// In "current", 12:00 at +02:00 is 10:00 UTC, while 12:30 without a zone is read as UTC, so the
// two times lie 2.5 hours (9000000 ms) apart. The tokens are the session's 1200 and 340, not sums
// over the messages. In "first_candidate", prompt_tokens (2) beats input_tokens (1) though the
// table declares it later, so the reader's own order decides, not the column order.
INSTANTIATE_TEST_SUITE_P(
    Variants, OpenCodeSchemas,
    ::testing::Values(
        SchemaCase{"current",
                   std::string(kCurrentSchema) +
                       "INSERT INTO session VALUES ('s1', 'T', 0.42, 1200, 340, '2024-05-29T12:00:00+02:00',"
                       " '2024-05-29 12:30:00');"
                       "INSERT INTO message VALUES ('m1', 's1', 'user', NULL, 5, 0, NULL);"
                       "INSERT INTO message VALUES ('m2', 's1', 'assistant', 'claude-sonnet-4', 7, 9, NULL);",
                   {{"model", "claude-sonnet-4"}, {"input", 1200}, {"output", 340}, {"cost", 0.42},
                    {"started", 1716976800000}, {"ended", 1716985800000}}},
        // Plural tables, other token names, camelCase times and no cost column.
        SchemaCase{"plural",
                   "CREATE TABLE sessions (id TEXT, title TEXT, input_tokens INTEGER, output_tokens INTEGER,"
                   " createdAt TEXT);"
                   "CREATE TABLE messages (session_id TEXT, role TEXT, model TEXT);"
                   "INSERT INTO sessions VALUES ('s1', NULL, 10, 20, '1700000000');"
                   "INSERT INTO messages VALUES ('s1', 'assistant', 'gpt-5');",
                   {{"model", "gpt-5"}, {"input", 10}, {"output", 20}, {"cost", 0.0},
                    {"started", 1700000000000}, {"ended", nullptr}}},
        // Times stored as integers (seconds and milliseconds), an integer cost, no token columns.
        SchemaCase{"integers",
                   "CREATE TABLE session (id TEXT, title TEXT, cost INTEGER, created_time INTEGER,"
                   " updated_time INTEGER);"
                   "CREATE TABLE message (session_id TEXT, role TEXT, model TEXT);"
                   "INSERT INTO session VALUES ('s1', 'T', 2, 1700000000, 1700000001000);",
                   {{"model", "unknown"}, {"input", 0}, {"output", 0}, {"cost", 2.0},
                    {"started", 1700000000000}, {"ended", 1700000001000}}},
        // Both spellings present: the first candidate wins; an empty model is no model.
        SchemaCase{"first_candidate",
                   "CREATE TABLE session (id TEXT, title TEXT, input_tokens INTEGER, prompt_tokens INTEGER,"
                   " updatedAt TEXT, updated_at TEXT);"
                   "CREATE TABLE message (session_id TEXT, role TEXT, model TEXT);"
                   "INSERT INTO session VALUES ('s1', 'T', 1, 2, 'yesterday', '1700000000000');"
                   "INSERT INTO message VALUES ('s1', 'assistant', '');",
                   {{"model", "unknown"}, {"input", 2}, {"output", 0}, {"cost", 0.0},
                    {"started", nullptr}, {"ended", 1700000000000}}}),
    [](const auto& param_info) { return param_info.param.name; });

// An empty optional as text stands for a NULL column, and an empty optional as expected means that
// no time could be read.
struct TimeCase {
  std::optional<std::string> text;
  std::optional<std::int64_t> expected;
};

class OpenCodeTimestamp : public ::testing::TestWithParam<TimeCase> {};

// The view passed on points into the case's own string, which outlives the call.
TEST_P(OpenCodeTimestamp, ReadsDigitsDatesAndNothingElse) {
  const auto& text = GetParam().text;
  EXPECT_EQ(opencode::parse_opencode_timestamp(text ? std::optional<std::string_view>(*text) : std::nullopt),
            GetParam().expected)
      << text.value_or("(null)");
}

// Digits below 10000000000 count as seconds and are multiplied by 1000; from that value on they
// are already milliseconds. So 9999999999 gives 9999999999000, while 10000000000 stays as it is.
// Negative numbers fall on the seconds side, which is why -5 gives -5000. Fractions of a second
// are cut to milliseconds: .123456 adds 123. A date needs a time with seconds, and without a zone
// it is read as UTC.
INSTANTIATE_TEST_SUITE_P(
    Forms, OpenCodeTimestamp,
    ::testing::Values(TimeCase{"1700000000", 1700000000000}, TimeCase{"1700000000000", 1700000000000},
                      TimeCase{"+1700000000", 1700000000000}, TimeCase{"9999999999", 9999999999000},
                      TimeCase{"10000000000", 10000000000}, TimeCase{"-5", -5000}, TimeCase{"0", 0},
                      // Seconds whose milliseconds leave the signed 64-bit range: no time.
                      TimeCase{"-9223372036854775808", std::nullopt},
                      TimeCase{"99999999999999999999", std::nullopt}, TimeCase{"+", std::nullopt},
                      TimeCase{"-", std::nullopt}, TimeCase{"+-5", std::nullopt}, TimeCase{" 17", std::nullopt},
                      TimeCase{"2024-05-29T12:00:00+02:00", 1716976800000},
                      TimeCase{"2024-05-29T10:00:00.123456Z", 1716976800123},
                      TimeCase{"2024-05-29 12:00:00", 1716984000000}, TimeCase{"2024-05-29 12:00", std::nullopt},
                      TimeCase{"2024-05-29", std::nullopt}, TimeCase{"yesterday", std::nullopt},
                      TimeCase{"", std::nullopt}, TimeCase{std::nullopt, std::nullopt}));

// The model index keeps every id through its growth, lets a later model replace an earlier one,
// and finds no id it was not given (nor a prefix of one).
TEST(OpenCode, SessionModelsFindEveryIdAfterGrowing) {
  opencode::SessionModels models;
  for (int i = 0; i < 5000; ++i) models.add("ses_" + std::to_string(i), i % 3 == 0 ? "gpt-5" : "claude-sonnet-4-5");
  // 42 is divisible by 3, so the loop gave this id "gpt-5". Adding it again must replace that
  // model without adding an entry, hence the size of still 5000.
  models.add("ses_42", "o3");
  ASSERT_EQ(models.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    const auto found = models.find("ses_" + std::to_string(i));
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(*found, i == 42 ? "o3" : i % 3 == 0 ? "gpt-5" : "claude-sonnet-4-5") << i;
  }
  EXPECT_FALSE(models.find("ses_5000"));
  EXPECT_FALSE(models.find("ses_"));
  // A lookup in an index that was never filled must also come back empty.
  EXPECT_FALSE(opencode::SessionModels().find("ses_1"));
}

// None of these rows has a time, so the expected order is the reverse of insertion. The filter is
// case-sensitive and matches inside the title: "app" finds 'Fix app start' but not 'App tour', and
// a NULL title never matches.
TEST(OpenCode, NewestFirstWithTheTitleFilter) {
  OpenCodeHome home;
  home.sql(std::string(kCurrentSchema) +
           "INSERT INTO session (id, title) VALUES ('old', 'Fix app start');"
           "INSERT INTO session (id, title) VALUES ('untitled', NULL);"
           "INSERT INTO session (id, title) VALUES ('caps', 'App tour');"
           "INSERT INTO session (id, title) VALUES ('new', 'Rename the app');");
  auto all = opencode::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"new", "caps", "untitled", "old"}));
  auto filtered = opencode::detect_sessions_filtered(home.base(), "app");
  ASSERT_TRUE(filtered) << filtered.error();
  EXPECT_EQ(ids(*filtered), (std::vector<std::string>{"new", "old"}));
}

// SQLite column types only suggest a conversion, so 'free' stays text in a REAL column, 2.5 stays
// real in an INTEGER one, and a blob stays a blob. A TEXT primary key also admits NULL. Listing
// drops such rows and keeps the rest, but a negative count is readable and becomes 0.
TEST(OpenCode, SkipsUnreadableRows) {
  OpenCodeHome home;
  home.sql(std::string(kCurrentSchema) +
           "INSERT INTO session (id, title) VALUES (NULL, 'no id');"
           "INSERT INTO session (id, cost) VALUES ('text-cost', 'free');"
           "INSERT INTO session (id, prompt_tokens) VALUES ('real-tokens', 2.5);"
           "INSERT INTO session (id, created_at) VALUES ('blob-time', x'00');"
           "INSERT INTO session (id, prompt_tokens) VALUES ('negative', -3);"
           "INSERT INTO session (id) VALUES ('good');");
  auto sessions = opencode::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  EXPECT_EQ(ids(*sessions), (std::vector<std::string>{"good", "negative"}));
  EXPECT_EQ((*sessions)[1].total_input_tokens, 0u);
  // Asked for by id, the same row is an error that names the column, where listing passes over it
  // silently.
  EXPECT_EQ(opencode::parse_session_detail(home.base(), "blob-time").error(),
            "Session not found: Invalid column type Blob at index: 5, name: created_at");
}

// Separates a home with nothing to list, which succeeds with an empty list, from a database that
// cannot be queried, which must report why.
struct ListErrorCase {
  std::string name;
  std::string sql;         // empty: no database file at all
  std::string error;       // empty: an empty list
  bool raw_bytes = false;  // `sql` is written as the file's bytes instead
};

class OpenCodeListErrors : public ::testing::TestWithParam<ListErrorCase> {};

TEST_P(OpenCodeListErrors, EmptyOrNamedFailure) {
  OpenCodeHome home;
  if (GetParam().raw_bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the reader opens it.
    std::ofstream(home.db(), std::ios::binary) << GetParam().sql;
  } else if (!GetParam().sql.empty()) {
    home.sql(GetParam().sql);
  }
  auto sessions = opencode::detect_sessions_filtered(home.base(), std::nullopt);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(sessions) << sessions.error();
    EXPECT_TRUE(sessions->empty());
  } else {
    EXPECT_EQ(sessions.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenCodeListErrors,
    ::testing::Values(ListErrorCase{"no_file", "", ""},
                      ListErrorCase{"no_session_table", "CREATE TABLE project (id TEXT);", ""},
                      ListErrorCase{"no_title", "CREATE TABLE session (id TEXT);",
                                    "Failed to query sessions: no such column: title"},
                      // Reading the schema fails for another reason than a missing table.
                      ListErrorCase{"not_a_database", std::string(4096, 'x'),
                                    "Failed to query sessions: file is not a database", true}),
    [](const auto& param_info) { return param_info.param.name; });

// The session row says 100 and 200, while its messages add up to far less, so the totals cannot
// come from the messages. Of the four messages, m9 belongs to another session and m3 has no role,
// which leaves a count of 2. The time 22:13:22 is read as UTC and gives 1700000002000.
TEST(OpenCode, DetailTakesTotalsFromTheSessionRow) {
  OpenCodeHome home;
  home.sql(std::string(kCurrentSchema) +
           "INSERT INTO session VALUES ('s1', 'T', 1.5, 100, 200, '1700000000', NULL);"
           "INSERT INTO message VALUES ('m1', 's1', 'user', NULL, 1, 0, '1700000001');"
           "INSERT INTO message VALUES ('m9', 'other', 'user', NULL, 50, 50, NULL);"
           "INSERT INTO message VALUES ('m2', 's1', 'assistant', 'gpt-5', 3, 4, '2023-11-14 22:13:22');"
           "INSERT INTO message VALUES ('m3', 's1', NULL, 'gpt-5', 3, 4, NULL);");
  auto detail = opencode::parse_session_detail(home.base(), "s1");
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(row_fields(detail->info), (Json{{"model", "gpt-5"}, {"input", 100}, {"output", 200}, {"cost", 1.5},
                                            {"started", 1700000000000}, {"ended", nullptr}}));
  EXPECT_EQ(detail->info.message_count, 2u);
  EXPECT_EQ(to_json(detail->messages).dump(),
            R"([{"role":"user","model":null,"content":null,"inputTokens":1,"outputTokens":0,)"
            R"("cacheReadTokens":0,"cacheCreationTokens":0,"timestamp":1700000001000},)"
            R"({"role":"assistant","model":"gpt-5","content":null,"inputTokens":3,"outputTokens":4,)"
            R"("cacheReadTokens":0,"cacheCreationTokens":0,"timestamp":1700000002000}])");
}

// The steps build on one another in a single home: no file, then a file without session tables,
// then the tables without the row. A missing file or table is an error here, although listing
// treats both as an empty list. The message names "sessions" because the plural name is what
// remains when "session" is not found.
TEST(OpenCode, DetailErrors) {
  OpenCodeHome home;
  EXPECT_EQ(opencode::parse_session_detail(home.base(), "s1").error(),
            "Failed to open OpenCode DB: unable to open database file");
  home.sql("CREATE TABLE project (id TEXT);");
  EXPECT_EQ(opencode::parse_session_detail(home.base(), "s1").error(), "Session not found: no such table: sessions");
  home.sql(kCurrentSchema);
  EXPECT_EQ(opencode::parse_session_detail(home.base(), "missing").error(), "Session not found: Query returned no rows");
}

// The sqlite3 tool holding an exclusive lock on the file until release() (or destruction).
class ExclusiveLock {
 public:
  // Returns once the lock has been seen to hold, so a test can call the reader straight away.
  explicit ExclusiveLock(const fs::path& db) {
    int in[2];
    // Close-on-exec keeps the write end out of the child. If the tool inherited it, its own input
    // would never end, and release() would wait for it forever.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 0 does not carry the close-on-exec flag, so it stays open as the
    // tool's standard input.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string path = db.string();
    char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), const_cast<char*>(path.c_str()),
                    nullptr};
    // posix_spawnp searches PATH for the tool and returns an error number directly, so 0 means it
    // was started.
    EXPECT_EQ(::posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
    // This database uses SQLite's default rollback journal, where an exclusive transaction shuts
    // out readers too. The write only puts the text in the pipe, and the tool may run it later,
    // hence the polling that follows.
    send("BEGIN EXCLUSIVE;\n");
    wait_until_locked(db);
  }
  ~ExclusiveLock() { release(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  // Closing the pipe ends the tool's input and makes it exit, so it must come before waitpid. Once
  // that returns the process is gone and its lock with it. Setting input_ to -1 makes a second
  // call, such as the destructor's, do nothing.
  void release() {
    if (input_ < 0) return;
    send("COMMIT;\n");
    ::close(input_);
    input_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  // A short write counts as a failure, since half a statement would leave the lock in an unknown
  // state.
  void send(std::string_view text) { ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

  // Polls with a connection that does not wait until a read is refused.
  static void wait_until_locked(const fs::path& db) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto probe = sqlite::Database::open_read_only(db);
      // Opening a SQLite file does not yet touch its locks, so only a real read shows whether the
      // lock is held.
      if (probe && !probe->exec("SELECT count(*) FROM sqlite_master")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the sqlite3 tool never took the lock";
  }

  pid_t pid_ = -1;
  int input_ = -1;
};

TEST(OpenCode, ListingWaitsForALockThatGoesWithinTheTimeOut) {
  OpenCodeHome home;
  home.sql(std::string(kCurrentSchema) + "INSERT INTO session (id, title) VALUES ('s1', 'T');");
  ExclusiveLock lock(home.db());
  // Declared after the lock so that it is destroyed first: the jthread joins before the lock's
  // destructor runs, even when an assertion returns early, and release() is never run by two
  // threads at once.
  std::jthread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    lock.release();
  });
  auto sessions = opencode::detect_sessions_filtered(home.base(), std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error();
  EXPECT_EQ(ids(*sessions), (std::vector<std::string>{"s1"}));
}

TEST(OpenCode, ALockHeldPastTheTimeOutIsAnErrorNotAnEmptyList) {
  OpenCodeHome home;
  home.sql(std::string(kCurrentSchema) + "INSERT INTO session (id, title) VALUES ('s1', 'T');");
  ExclusiveLock lock(home.db());
  // Nothing releases the lock during this call, so it returns only once the reader gives up
  // waiting.
  auto sessions = opencode::detect_sessions_filtered(home.base(), std::nullopt);
  lock.release();
  ASSERT_FALSE(sessions);
  EXPECT_EQ(sessions.error(), "Failed to query sessions: database is locked");
}

}  // namespace
}  // namespace tessary::agent_tracker
