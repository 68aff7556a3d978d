/*
 * Gives the scheduler tests a database, a private HOME and SHELL, seeded schedule rows, an event
 * log and a process lookup. The database folder is made on first use and removed once all tests
 * are over, so tests in one process share its rows and keep apart by fresh schedule ids. Events
 * arrive through the sink on whatever thread runs the schedule and are read back as copies under a
 * mutex, which lets a test poll while a run is going.
 */
#include "scheduler_fixture.hpp"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/ids.hpp"
#include "db/connection.hpp"

namespace tessary::scheduler::testing {
namespace {

class DatabaseEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!dir_.empty()) {
      // The error_code overload keeps a failed removal from throwing during teardown.
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  std::filesystem::path dir_;
};

// Registered during static initialization, before the tests run; GoogleTest owns the object and
// deletes it, so this pointer must not be freed.
DatabaseEnvironment* g_environment =
    static_cast<DatabaseEnvironment*>(::testing::AddGlobalTestEnvironment(new DatabaseEnvironment));

// The lines one "schedule-output" event carries: its text split at line feeds.
std::vector<std::string> split_event_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty pieces are kept: "a\n\nb" gives "a", "" and "b", and a text ending in a line feed gives
  // a last empty line.
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

void ensure_test_database() {
  static std::once_flag once;
  // ASSERT_TRUE returns from the lambda alone, which still counts as the one call: after a failed
  // open, later tests do not try again.
  std::call_once(once, [] {
    g_environment->dir_ = tessary::testing::make_temp_dir("tessary-scheduler-db");
    auto ok = db::init_database_at(g_environment->dir_ / "tessary.db");
    ASSERT_TRUE(ok) << ok.error();
  });
}

EventSink EventRecorder::sink() {
  // The sink holds a bare pointer to this recorder, so the recorder must outlive every run that
  // was given the sink.
  return [this](std::string_view name, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload});
  };
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> EventRecorder::named(std::string_view name) const {
  std::vector<RecordedEvent> out;
  // Goes through events() and takes no lock here, since the mutex is not recursive.
  for (auto& event : events()) {
    if (event.name == name) out.push_back(event);
  }
  return out;
}

std::vector<std::string> EventRecorder::lines(std::string_view stream) const {
  std::vector<std::string> out;
  for (auto& event : named("schedule-output")) {
    if (event.payload["stream"] == stream) {
      for (auto& line : split_event_lines(event.payload["line"].get<std::string>())) out.push_back(std::move(line));
    }
  }
  return out;
}

bool EventRecorder::wait_for_line(std::string_view line) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // Searches from the first event on every poll, so a line emitted before the call is found too.
    for (auto& event : named("schedule-output")) {
      for (auto& each : split_event_lines(event.payload["line"].get<std::string>())) {
        if (each == line) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<pid_t> live_processes_in_group(pid_t group) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    // The process may end between readdir and this open; the text is then empty and the entry is
    // skipped below.
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces and parentheses, so fields are counted from
    // the last one: "12 (a) b) S 1 12" leaves "S 1 12", read as state, parent and group.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return out;
}

void SchedulerTest::SetUp() {
  ensure_test_database();
  home_.emplace();
  // Saved before the override, so TearDown can tell a SHELL that was unset from one to put back.
  if (const char* shell = std::getenv("SHELL")) saved_shell_ = shell;
  ::setenv("SHELL", "/bin/bash", 1);
}

void SchedulerTest::TearDown() {
  if (saved_shell_) {
    ::setenv("SHELL", saved_shell_->c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
  home_.reset();
}

void ShellTest::SetUp() {
  // The base goes first: it saves the caller's SHELL and sets bash, which the parameter then
  // replaces.
  SchedulerTest::SetUp();
  ::setenv("SHELL", GetParam().c_str(), 1);
}

ScheduledCommand SchedulerTest::make_schedule(const std::string& command) {
  ScheduledCommand schedule;
  schedule.id = new_id("sched-");
  schedule.name = "test " + schedule.id;
  schedule.command = command;
  schedule.cron_expression = "0 0 * * *";
  schedule.timeout_seconds = 60;
  auto db = db::lock_database();
  // The limit is not written to the row; it lives in the returned struct, which tests change and
  // pass to execute_schedule.
  auto statement = db->prepare(
      "INSERT INTO scheduled_commands (id, name, command, cron_expression, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 0, 0)");
  EXPECT_TRUE(statement);
  statement->bind_all(schedule.id, schedule.name, schedule.command, schedule.cron_expression);
  auto ran = statement->run();
  EXPECT_TRUE(ran) << ran.error();
  return schedule;
}

std::optional<nlohmann::json> SchedulerTest::execution_row(const std::string& execution_id) {
  auto db = db::lock_database();
  auto statement = db->prepare("SELECT * FROM schedule_executions WHERE id = ?1");
  if (!statement) return std::nullopt;
  statement->bind(1, execution_id);
  auto row = statement->step();
  // The first check catches a failed step, the second a query without a row.
  if (!row || !*row) return std::nullopt;
  nlohmann::json out;
  for (int i = 0; i < statement->column_count(); ++i) {
    const auto name = statement->column_name(i);
    switch (sqlite3_column_type(statement->handle(), i)) {
      case SQLITE_NULL:
        out[name] = nullptr;
        break;
      case SQLITE_INTEGER:
        out[name] = statement->column_int(i);
        break;
      // Other types, REAL included, come out as text.
      default:
        out[name] = statement->column_text(i);
    }
  }
  return out;
}

}  // namespace tessary::scheduler::testing
