#include "scheduler/run_engine.hpp"

#include <glib.h>
#include <re2/re2.h>
#include <signal.h>

#include <chrono>
#include <spdlog/spdlog.h>

#include "common/clock.hpp"
#include "common/ids.hpp"
#include "common/process_group.hpp"
#include "db/connection.hpp"
#include "scheduler/output_events.hpp"
#include "scheduler/output_lines.hpp"
#include "scheduler/run_guard.hpp"
#include "scheduler/run_launch.hpp"
#include "scheduler/run_registry.hpp"
#include "scheduler/start_together.hpp"
#include "scheduler/timeout.hpp"

namespace tessary::scheduler {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kReadChunkBytes = 4096;

// Limits from the row are whole seconds of any size; past a century they mean "never" (and would
// overflow the clock's arithmetic).
seconds limit_seconds(std::int64_t value) { return seconds(std::min<std::int64_t>(value, 100LL * 365 * 24 * 3600)); }

void emit_safely(const EventSink& emit, std::string_view event, const nlohmann::ordered_json& payload) {
  if (!emit) return;
  try {
    emit(event, payload);
  } catch (const std::exception& error) {
    spdlog::debug("Failed to emit {}: {}", event, error.what());
  }
}

}  // namespace

void announce_start(const EventSink& emit, std::string_view schedule_id, std::int64_t started_at,
                    std::string_view name, std::string_view command) {
  emit_safely(emit, "schedule-started",
              {{"scheduleId", schedule_id}, {"startedAt", started_at}, {"name", name}, {"command", command}});
}

void announce_result(const EventSink& emit, const ScheduleExecution& execution) {
  emit_safely(emit, "schedule-executed",
              {{"scheduleId", execution.schedule_id},
               {"executionId", execution.id},
               {"status", execution.status},
               {"duration", execution.duration_ms}});
}

namespace {

std::uint64_t long_run_threshold_for(const ScheduledCommand& schedule) {
  if (!db::is_database_initialized()) return kDefaultLongRunThresholdSeconds;
  auto db = db::lock_database();
  return compute_long_run_threshold(*db, schedule.id, schedule.timeout_mode, schedule.timeout_seconds,
                                    schedule.long_run_multiplier);
}

void insert_execution(sqlite::Database& db, const ScheduleExecution& e) {
  auto statement = db.prepare_cached(
      "INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, exit_code, stdout, "
      "stderr, status, attempt, trigger_source, parent_execution_id, chain_depth) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  Status done = statement ? Status{} : Status(fail(statement.error()));
  if (statement) {
    statement->bind_all(e.id, e.schedule_id, e.started_at, e.finished_at, e.duration_ms, e.exit_code,
                        e.stdout_text.value_or(""), e.stderr_text.value_or(""), e.status, e.attempt, e.trigger_source,
                        e.parent_execution_id, e.chain_depth);
    done = statement->run();
  }
  if (!done) spdlog::error("Failed to insert schedule execution: {}", done.error());
}

// The wait of one run: a single loop over both pipes and the leader's exit that also keeps the
// time-out limits and the long-run threshold. Done once the exit is known and the pipes are at
// end of file (or their grace after the exit ran out), or when a limit was reached.
struct RunWait {
  const ScheduledCommand& schedule;
  const EventSink& emit;
  process::ProcessGroup& group;
  OutputLines& out;
  OutputLines& err;
  OutputEvents& events;
  Clock::time_point long_run_at;
  std::uint64_t threshold_seconds;
  bool long_run_announced = false;
  Clock::time_point last_output = Clock::now();

  void on_chunk(process::OutputStream stream, std::string_view chunk) {
    last_output = Clock::now();
    (stream == process::OutputStream::out ? out : err).feed(chunk);
  }

  void announce_long_run_if_due(Clock::time_point now) {
    if (long_run_announced || now < long_run_at) return;
    long_run_announced = true;
    emit_safely(emit, "schedule-long-running",
                {{"scheduleId", schedule.id}, {"thresholdSeconds", threshold_seconds}});
  }

  void pump_until(Clock::time_point wake) {
    auto wait = std::chrono::ceil<milliseconds>(wake - Clock::now());
    if (!long_run_announced) wait = std::min(wait, std::chrono::ceil<milliseconds>(long_run_at - Clock::now()));
    if (const auto due = events.due()) wait = std::min(wait, std::chrono::ceil<milliseconds>(*due - Clock::now()));
    group.pump(std::max(wait, milliseconds(0)), kReadChunkBytes,
               [this](process::OutputStream stream, std::string_view chunk) { on_chunk(stream, chunk); });
    events.send_if_due(Clock::now());
  }

  // True when a limit ended the run (the group is then killed); false once the shell exited.
  bool wait_for_exit() {
    const auto started = Clock::now();
    std::optional<Clock::time_point> total_deadline;
    if (schedule.timeout_mode == TimeoutMode::kTotal && schedule.timeout_seconds >= 0) {
      total_deadline = started + limit_seconds(schedule.timeout_seconds);
    }
    const bool idle_mode = schedule.timeout_mode == TimeoutMode::kIdle && schedule.idle_timeout_seconds >= 0;
    auto next_idle_check = started + seconds(1);
    for (;;) {
      if (group.exit_status()) return false;
      const auto now = Clock::now();
      announce_long_run_if_due(now);
      if (total_deadline && now >= *total_deadline && !group.check_exit()) return true;
      if (idle_mode && now >= next_idle_check) {
        if (now - last_output >= limit_seconds(schedule.idle_timeout_seconds) && !group.check_exit()) return true;
        while (next_idle_check <= now) next_idle_check += seconds(1);
      }
      auto wake = now + seconds(3600);
      if (total_deadline) wake = std::min(wake, *total_deadline);
      if (idle_mode) wake = std::min(wake, next_idle_check);
      pump_until(wake);
    }
  }

  void drain_after_exit() {
    const auto grace_until = Clock::now() + process::kPipeGraceAfterExit;
    while (group.output_open() && Clock::now() < grace_until) {
      announce_long_run_if_due(Clock::now());
      pump_until(grace_until);
    }
    group.close_output();
  }
};

std::string join_for_pattern(const ScheduleExecution& e) {
  return e.stdout_text.value_or("") + "\n" + e.stderr_text.value_or("");
}

}  // namespace

bool output_matches_failure_pattern(std::string_view text, std::string_view pattern, bool is_regex) {
  if (is_regex) {
    RE2::Options options;
    options.set_log_errors(false);
    RE2 regex(re2::StringPiece(pattern.data(), pattern.size()), options);
    return regex.ok() && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
  }
  auto lowered = [](std::string_view value) {
    gchar* down = g_utf8_strdown(value.data(), static_cast<gssize>(value.size()));
    std::string result(down != nullptr ? down : "");
    g_free(down);
    return result;
  };
  return lowered(text).find(lowered(pattern)) != std::string::npos;
}

Result<ScheduleExecution> execute_schedule(const ScheduledCommand& schedule, const EventSink& emit,
                                           std::string_view trigger, std::int32_t attempt, StartSeat* seat) {
  return execute_schedule_inner(schedule, emit, trigger, attempt, std::nullopt, 0, seat);
}

Result<ScheduleExecution> execute_schedule_inner(const ScheduledCommand& schedule, const EventSink& emit,
                                                 std::string_view trigger, std::int32_t attempt,
                                                 const std::optional<std::string>& parent_execution_id,
                                                 std::int32_t chain_depth, StartSeat* seat) {
  ScheduleExecution execution;
  // Known from the start: the run's pid row carries it, and so does an interrupted run's record.
  execution.id = new_id("exec-");
  execution.schedule_id = schedule.id;
  execution.started_at = now_ms();
  execution.attempt = attempt;
  execution.trigger_source = std::string(trigger);
  execution.parent_execution_id = parent_execution_id;
  execution.chain_depth = chain_depth;

  auto launch = login_shell_launch(schedule.command, schedule.working_directory, schedule.env_vars);
  if (seat != nullptr) {
    seat->started_at.store(execution.started_at);
    seat->execution_id = execution.id;
    seat->trigger = execution.trigger_source;
    seat->take();
    launch.hold_seat = &seat->held;
  }
  auto group = process::ProcessGroup::spawn(launch);
  // Registered by the loop while held: the run and its row are there from before the release.
  const RunToken held_token = seat != nullptr ? seat->token.load() : 0;
  if (!group && held_token != 0) unregister_run(held_token);
  if (!group) return fail("Failed to spawn: " + group.error());
  // Ends the group should this application end before the run does.
  auto guard = RunGuard::watch(group->pid());

  // The process runs and can be cancelled from here on. Its pid row is on disk before the run is
  // announced: a start after a crash finds every announced run (and records it interrupted). A
  // start held with its burst was registered and announced by the loop before its release.
  RunToken token = held_token;
  if (token == 0) {
    token = register_run({schedule.id, execution.id, execution.trigger_source, group->pid(), execution.started_at},
                         RunKind::command);
    publish_running_row(token);
    announce_start(emit, schedule.id, execution.started_at, schedule.name, schedule.command);
  }

  OutputEvents events([&emit, &schedule](std::string_view stream, std::string_view text) {
    emit_safely(emit, "schedule-output", {{"scheduleId", schedule.id}, {"stream", stream}, {"line", text}});
  });
  auto line_sink = [&events](const char* stream) {
    return [&events, stream](std::string_view line) { events.add(stream, line); };
  };
  OutputLines out(line_sink("stdout"));
  OutputLines err(line_sink("stderr"));
  const std::uint64_t threshold = long_run_threshold_for(schedule);
  const auto threshold_duration =
      limit_seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(threshold, 100ULL * 365 * 24 * 3600)));
  RunWait wait{schedule, emit, *group, out, err, events, Clock::now() + threshold_duration, threshold};

  const bool timed_out = wait.wait_for_exit();
  if (timed_out) {
    group->signal_group(SIGKILL);
    group->close_output();
  } else {
    wait.drain_after_exit();
  }
  out.finish();
  err.finish();
  events.flush();
  execution.stdout_text = out.stored_text();
  execution.stderr_text = err.stored_text();

  if (timed_out) {
    const std::string_view text =
        schedule.timeout_mode == TimeoutMode::kIdle ? kIdleTimeoutText : kTotalTimeoutText;
    if (!execution.stderr_text->empty()) execution.stderr_text->push_back('\n');
    execution.stderr_text->append(text);
    execution.status = "timeout";
  } else {
    const process::ExitStatus status = *group->exit_status();
    execution.exit_code = status.exit_code();
    if (is_run_cancelled(token)) {
      execution.status = "cancelled";
    } else {
      execution.status = status.succeeded() ? "success" : "failed";
    }
  }

  if (execution.status == "success" && schedule.failure_pattern && !schedule.failure_pattern->empty() &&
      output_matches_failure_pattern(join_for_pattern(execution), *schedule.failure_pattern,
                                     schedule.failure_pattern_is_regex)) {
    execution.status = "failed";
    spdlog::info("Schedule '{}' output matched failure pattern, overriding status to failed", schedule.name);
  }

  execution.finished_at = now_ms();
  execution.duration_ms = execution.finished_at - execution.started_at;
  // The record and the removal of the pid row are one commit. From here on nothing signals the
  // group; only then is the leader's pid given back.
  unregister_run(token, [&execution](sqlite::Database& db) { insert_execution(db, execution); });
  guard.reset();
  group->reap();
  announce_result(emit, execution);
  return execution;
}

}  // namespace tessary::scheduler
