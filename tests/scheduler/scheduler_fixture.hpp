// Shared set-up of the scheduler tests: one database per test process (the connection is
// process-wide), a private HOME per test, schedule rows to run, a recorder of the events a run
// emits, and a look into /proc for processes left in a group.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/run_engine.hpp"
#include "scheduler/schedule_record.hpp"
#include "support/temp_home.hpp"

namespace tessary::scheduler::testing {

// Opens the process's test database on first use.
void ensure_test_database();

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

class EventRecorder {
 public:
  EventSink sink();
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> named(std::string_view name) const;
  // Output lines of one stream, in order.
  std::vector<std::string> lines(std::string_view stream) const;
  // Waits (up to 20 s) until an output line equal to `line` was emitted.
  bool wait_for_line(std::string_view line) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// Ids of live processes (not zombies) whose process group is `group`.
std::vector<pid_t> live_processes_in_group(pid_t group);

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A schedule row (inserted) that runs `command` with the total mode and a 60 s limit.
  ScheduledCommand make_schedule(const std::string& command);

  // The stored row of an execution, as JSON keyed by column name; none when absent.
  std::optional<nlohmann::json> execution_row(const std::string& execution_id);

  const std::filesystem::path& home() const { return home_->home(); }
  static std::string helper() { return TESSARY_TEST_HELPER_BIN; }

  std::optional<tessary::testing::TempHome> home_;
  std::optional<std::string> saved_shell_;
  EventRecorder recorder_;
};

// The command's shells: real bash and zsh.
class ShellTest : public SchedulerTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override;
};

}  // namespace tessary::scheduler::testing
