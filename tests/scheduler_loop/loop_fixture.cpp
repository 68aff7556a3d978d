/*
 * Gives each loop test the same starting state while one database file serves the whole process.
 * The first set-up creates that database; each set-up then empties the schedule tables, resets the
 * clock and builds a fresh runtime and router. Tests drive the scheduler through router commands
 * and read results back from recorded events or straight from the tables. The event list is shared
 * with the scheduler's callback, so it is touched only under its mutex.
 */
#include "loop_fixture.hpp"

#include <cstdlib>
#include <thread>

#include "db/connection.hpp"

#include <sqlite3.h>
#include "scheduler/scheduler_loop.hpp"
#include "scheduler/tray_icon_state.hpp"

namespace tessary::scheduler::testing {
namespace {

// A function-local static, so the path exists whichever static initializer asks first. It stays
// empty until the database is made.
std::filesystem::path& database_dir() {
  static std::filesystem::path dir;
  return dir;
}

class DatabaseEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    // The path is empty when no test needed the database. The error code overload reports a failed
    // removal without throwing.
    if (!database_dir().empty()) std::filesystem::remove_all(database_dir(), ec);
  }
};

// Registered during static initialization, before the tests run; googletest then owns the object
// and deletes it.
[[maybe_unused]] auto* g_environment = ::testing::AddGlobalTestEnvironment(new DatabaseEnvironment);

void ensure_database() {
  static std::once_flag once;
  std::call_once(once, [] {
    database_dir() = tessary::testing::make_temp_dir("tessary-loop-db");
    auto ok = db::init_database_at(database_dir() / "tessary.db");
    ASSERT_TRUE(ok) << ok.error();
  });
}

nlohmann::json row_json(const sqlite::Statement& row) {
  nlohmann::json out = nlohmann::json::object();
  for (int i = 0; i < row.column_count(); ++i) {
    if (row.is_null(i)) {
      out[row.column_name(i)] = nullptr;
    } else if (auto text = row.column_optional_text(i); text && sqlite3_column_type(row.handle(), i) == SQLITE_TEXT) {
      out[row.column_name(i)] = *text;
    } else {
      out[row.column_name(i)] = row.column_int(i);
    }
  }
  return out;
}

}  // namespace

// The caller holds the lock, and each short wait releases it. Moving the clock notifies nobody, so
// the loop must wake by itself to see the new time. A condition met right at the deadline still
// returns true.
bool FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline_ms,
                           const std::function<bool()>& done) {
  while (!done() && now_ms() < deadline_ms) cv.wait_for(lock, std::chrono::milliseconds(2));
  return done();
}

void LoopTest::SetUp() {
  ensure_database();
  home_.emplace();
  ::setenv("SHELL", "/bin/sh", 1);
  clock_.set(kStart);
  set_scheduler_clock(&clock_);
  tray_icon_state::reset_icon_state();
  {
    // Rows outlive a test in the shared database, so they are cleared here. The block releases the
    // database before the runtime is built.
    auto db = db::lock_database();
    for (const char* sql : {"DELETE FROM schedule_executions", "DELETE FROM running_schedule_pids",
                            "DELETE FROM scheduled_commands", "DELETE FROM schedule_flow_groups",
                            "UPDATE current_user SET user_id = 'LOCAL_ANONYMOUS'"}) {
      auto ok = db->exec(sql);
      ASSERT_TRUE(ok) << ok.error();
    }
  }
  runtime_ = std::make_unique<app::Runtime>(2, 4);
  router_ = std::make_unique<app::Router>(*runtime_);
  app::bind_all_commands(*router_);
}

void LoopTest::TearDown() {
  // The loop stops first because its callback uses this fixture and its clock is a member. The
  // router goes before the runtime it was built on.
  stop_scheduler();
  router_.reset();
  runtime_.reset();
  set_scheduler_clock(nullptr);
  home_.reset();
}

void LoopTest::start_loop() {
  start_scheduler([this](std::string_view name, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(events_mutex_);
    // The round trip through text turns the ordered JSON into the plain type that tests compare.
    events_.push_back({std::string(name), nlohmann::json::parse(payload.dump())});
  });
}

nlohmann::json LoopTest::call(std::string_view name, nlohmann::json args) {
  auto result = router_->call(name, std::move(args));
  EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error());
  // A failed command is recorded and yields null JSON, so the test continues.
  return result ? nlohmann::json(*result) : nlohmann::json();
}

std::string LoopTest::call_error(std::string_view name, nlohmann::json args) {
  auto result = router_->call(name, std::move(args));
  EXPECT_FALSE(result) << name << " succeeded";
  return result ? std::string() : result.error();
}

nlohmann::json LoopTest::create(const std::string& command, nlohmann::json extra) {
  nlohmann::json input = {{"name", "job"}, {"command", command}, {"cronExpression", "* * * * *"}, {"timezone", "UTC"}};
  // Keys in the extra object replace the defaults: a given name wins over "job".
  input.update(extra);
  return call("create_schedule", {{"input", input}});
}

std::vector<Event> LoopTest::events(std::string_view name) const {
  std::lock_guard lock(events_mutex_);
  std::vector<Event> out;
  for (const auto& event : events_) {
    if (event.name == name) out.push_back(event);
  }
  return out;
}

bool LoopTest::eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check catches a change made during the final sleep, and covers a limit of zero.
  return condition();
}

// The fake clock stands still between moves, so several runs can share a start time; rowid then
// keeps them in insertion order.
std::vector<nlohmann::json> LoopTest::executions(const std::string& schedule_id) {
  std::vector<nlohmann::json> out;
  auto db = db::lock_database();
  auto statement =
      db->prepare("SELECT * FROM schedule_executions WHERE schedule_id = ?1 ORDER BY started_at ASC, rowid ASC");
  statement->bind_all(schedule_id);
  while (true) {
    auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    out.push_back(row_json(*statement));
  }
  return out;
}

nlohmann::json LoopTest::schedule_row(const std::string& schedule_id) {
  auto db = db::lock_database();
  auto statement = db->prepare("SELECT * FROM scheduled_commands WHERE id = ?1");
  statement->bind_all(schedule_id);
  auto stepped = statement->step();
  // Null JSON stands for a schedule that has no row.
  if (!stepped || !*stepped) return nullptr;
  return row_json(*statement);
}

}  // namespace tessary::scheduler::testing
