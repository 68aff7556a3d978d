/*
 * Runs a schedule's condition command to its end and turns the captured result into a pass or a
 * fail, and separately writes the row for a run that was skipped. While the output is captured,
 * the process group is watched by a run guard and listed in the run registry; both are undone and
 * the group is reaped before the ending is judged. A timeout is reported ahead of a cancel, and
 * only a run with neither yields an outcome.
 */
#include "scheduler/conditions.hpp"

#include <spdlog/spdlog.h>

#include "common/clock.hpp"
#include "common/ids.hpp"
#include "common/output_truncation.hpp"
#include "common/process_group.hpp"
#include "common/utf8.hpp"
#include "db/connection.hpp"
#include "scheduler/run_guard.hpp"
#include "scheduler/run_launch.hpp"
#include "scheduler/run_registry.hpp"

namespace tessary::scheduler {
namespace {

constexpr std::int64_t kDefaultConditionTimeoutSeconds = 30;
// Enough raw bytes per stream for the stored cut to come out as if nothing had been dropped.
constexpr std::size_t kConditionKeepBytes = kMaxStoredOutputBytes + 8;

}  // namespace

Result<ConditionOutcome> execute_condition(const ScheduledCommand& schedule) {
  auto group = process::ProcessGroup::spawn(
      login_shell_launch(schedule.condition_command.value_or(""), schedule.working_directory, schedule.env_vars));
  if (!group) return fail("Failed to spawn condition: " + group.error());
  auto guard = RunGuard::watch(group->pid());

  const RunToken token = register_run({schedule.id, {}, {}, group->pid(), now_ms()}, RunKind::condition);
  // Negative: the default; beyond a day nobody waits on purpose, and the clock must not overflow.
  const std::int64_t limit_seconds =
      schedule.condition_timeout_seconds < 0 ? kDefaultConditionTimeoutSeconds
                                             : std::min<std::int64_t>(schedule.condition_timeout_seconds, 100LL * 365 * 24 * 3600);
  const auto captured = process::capture_to_end(*group, std::chrono::seconds(limit_seconds), kConditionKeepBytes);
  // Asked while the run is still registered, because the token refers to that registration.
  const bool cancelled = is_run_cancelled(token);
  unregister_run(token);
  // The guard lets go of the pid before the group is reaped; once reaped, the number may be given
  // to another process.
  guard.reset();
  group->reap();

  if (captured.ending == process::CapturedRun::Ending::timed_out) return fail("Condition command timed out");
  if (cancelled) return fail("Condition command cancelled");
  ConditionOutcome outcome;
  // A non-zero exit is an outcome and not an error, so the caller still gets the output to store
  // with the skipped execution.
  outcome.passed = captured.status.succeeded();
  outcome.output = truncate_output(decode_utf8_lossy(captured.out) + decode_utf8_lossy(captured.err));
  return outcome;
}

void record_skipped_execution(const ScheduledCommand& schedule, std::string_view output) {
  const std::int64_t now = now_ms();
  const std::string id = new_id("exec-");
  auto db = db::lock_database();
  // ?3 fills both started_at and finished_at, in line with the fixed duration of 0.
  auto statement = db->prepare_cached(
      "INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, status, attempt, "
      "trigger_source, condition_output) VALUES (?1, ?2, ?3, ?3, 0, 'skipped', 1, 'scheduled', ?4)");
  // Holds either the prepare error or the result of the insert, so one log line below covers both
  // failures.
  Status done = statement ? Status{} : Status(fail(statement.error()));
  if (statement) {
    statement->bind_all(id, schedule.id, now, output);
    done = statement->run();
  }
  if (!done) spdlog::error("Failed to insert skipped execution: {}", done.error());
}

}  // namespace tessary::scheduler
