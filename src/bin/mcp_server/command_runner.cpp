/*
 * Runs a stored schedule's command on request and cancels runs that are already going. run_now
 * reads the schedule, spawns `sh -c` in its own process group, lets drive follow it until exit,
 * timeout or cancellation, and then records the outcome in the database. cancel_execution works on
 * runs listed in the database instead: it sends SIGTERM to their groups and leaves the later
 * SIGKILL to DelayedKills, whose worker thread lives only while kills are pending. g_running_group
 * ties the current run to the termination handler, so that a signal ending this process also ends
 * the command.
 */
#include "bin/mcp_server/command_runner.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/process_identity.hpp"
#include "common/clock.hpp"
#include "common/ids.hpp"
#include "common/output_truncation.hpp"
#include "common/process_group.hpp"
#include "common/utf8.hpp"

namespace tessary::mcp {
namespace {

using process::read_process_identity;
using process::verified_run_group;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Raw bytes kept per stream: enough that decoding and then cutting at 65536 bytes gives the same
// text as decoding the whole stream would (a character is at most four bytes).
constexpr std::size_t kKeepBytes = kMaxStoredOutputBytes + 4;
constexpr std::size_t kChunkBytes = 8192;
// The longest single wait in drive, and so roughly the longest time a cancel request goes
// unnoticed.
constexpr auto kPollSlice = 100ms;
constexpr auto kIdleCheckInterval = 1s;
// The time a cancelled group has between SIGTERM and SIGKILL to clean up.
constexpr auto kCancelKillDelay = 2s;

constexpr std::string_view kTimedOutText = "Process timed out";
constexpr std::string_view kIdleTimeoutPrefix = "[idle-timeout] ";

// The group of the run in progress, for the termination handler; 0 when none. Cleared before the
// leader is reaped, so the number always names our own group.
std::atomic<pid_t> g_running_group{0};

// Keeps to calls that are allowed inside a signal handler. Restoring the default action and
// raising the signal again makes the process end by that signal, so its parent sees the true
// cause.
extern "C" void kill_run_and_terminate(int signal_number) {
  // The test for a positive number matters: killpg with 0 would hit this process's own group.
  if (pid_t group = g_running_group.load(); group > 0) ::killpg(group, SIGKILL);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

struct StoredSchedule {
  std::string command;
  std::string working_directory;
  std::int64_t timeout_seconds = 0;
  std::optional<std::string> env_vars;
  std::string timeout_mode;
  std::int64_t idle_timeout_seconds = 0;
};

// In drive, `exited` also stands for "still running" until the loop ends, so it must be the
// starting value.
enum class Ending { exited, timed_out, idle_timed_out, cancelled };

// The exit code is filled in only when the command ended by itself; the status text goes unchanged
// into both the database and the answer.
struct RunOutcome {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int> exit_code;
  std::string status;
};

// policy_for sets at most one of the two; with neither, only an exit or a cancel ends the run.
struct TimeoutPolicy {
  std::optional<Clock::duration> deadline;   // none: no overall limit
  std::optional<std::int64_t> idle_seconds;  // set in idle mode; negative never expires
};

std::string home_directory() {
  // An empty HOME counts as unset, then the password database is asked, and the current directory
  // is the last resort.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return ".";
}

// With the home /home/u, "~/work" becomes /home/u/work; an empty directory means the home itself.
std::string expand_working_directory(const std::string& directory) {
  if (directory.empty() || directory == "~") return home_directory();
  if (directory.front() == '~') return home_directory() + directory.substr(1);
  return directory;
}

// The schedule's environment text applies only when it is an object of strings, and then whole.
std::vector<std::string> command_environment(const std::optional<std::string>& env_vars) {
  auto environment = process::current_environment();
  if (!env_vars) return environment;
  // Parsing without exceptions gives a discarded value for malformed text, which is not an object
  // and so leaves the environment unchanged.
  Json parsed = Json::parse(*env_vars, nullptr, false);
  if (!parsed.is_object()) return environment;
  // Checks all values before the second loop sets the first one: {"A":"1","B":2} sets neither A
  // nor B.
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return environment;
  }
  for (const auto& [name, value] : parsed.items()) {
    process::set_environment_value(environment, name, value.get<std::string>());
  }
  return environment;
}

// Idle mode ignores timeout_seconds. Mode "none" still has the limit kNoneModeLimitSeconds, and
// any other mode takes the schedule's own limit.
TimeoutPolicy policy_for(const StoredSchedule& schedule) {
  TimeoutPolicy policy;
  if (schedule.timeout_mode == "idle") {
    policy.idle_seconds = schedule.idle_timeout_seconds;
    return policy;
  }
  std::int64_t limit = schedule.timeout_mode == "none" ? kNoneModeLimitSeconds : schedule.timeout_seconds;
  // A negative limit means no deadline, while 0 gives a deadline that drive treats as already
  // passed.
  if (limit >= 0) policy.deadline = std::chrono::seconds(limit);
  return policy;
}

// The owner is part of the condition, so another owner's schedule gives the same answer as one
// that does not exist.
Result<StoredSchedule> read_runnable_schedule(sqlite::Database& db, const std::string& id, const std::string& owner) {
  auto select = db.prepare(
      "SELECT command, working_directory, timeout_seconds, env_vars, timeout_mode, idle_timeout_seconds "
      "FROM scheduled_commands WHERE id = ?1 AND owner_id = ?2");
  if (!select) return fail(select.error());
  select->bind_all(id, owner);
  auto row = select->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("Query returned no rows");
  StoredSchedule schedule;
  // The column numbers follow the order of the SELECT list above and have to change with it.
  schedule.command = select->column_text(0);
  schedule.working_directory = select->column_text(1);
  schedule.timeout_seconds = select->column_int(2);
  schedule.env_vars = select->column_optional_text(3);
  schedule.timeout_mode = select->column_text(4);
  schedule.idle_timeout_seconds = select->column_int(5);
  return schedule;
}

// Keeps the first kKeepBytes of a stream and counts the rest as drained.
struct BoundedCapture {
  std::string kept;
  // Bytes past the limit are dropped but still read by the caller, as a full pipe would block the
  // command. With 10 bytes of room left, a chunk of 8192 adds its first 10.
  void add(std::string_view chunk) {
    if (kept.size() < kKeepBytes) kept.append(chunk.substr(0, kKeepBytes - kept.size()));
  }
  std::string text() const { return truncate_output(decode_utf8_lossy(kept)); }
};

// "abc" becomes "abc", a line break and the line; an empty text becomes just the line, without a
// blank one before it.
std::string with_line_appended(std::string text, std::string_view line) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += line;
  return text;
}

// Drives one spawned group to its end under the policy; always reaps the leader.
RunOutcome drive(process::ProcessGroup& group, const TimeoutPolicy& policy, const CancelSignal& cancel) {
  BoundedCapture out, err;
  const auto started = Clock::now();
  auto last_activity = started;
  auto next_idle_check = started + kIdleCheckInterval;
  // Output on either stream counts as activity and restarts the idle time.
  auto on_chunk = [&](process::OutputStream stream, std::string_view chunk) {
    last_activity = Clock::now();
    (stream == process::OutputStream::out ? out : err).add(chunk);
  };

  Ending ending = Ending::exited;
  if (policy.deadline && *policy.deadline <= Clock::duration::zero()) ending = Ending::timed_out;
  while (ending == Ending::exited) {
    auto now = Clock::now();
    // The order of the tests settles ties: a cancel wins over an exit seen in the same pass, and
    // an exit wins over the deadline.
    if (cancel.requested.load()) {
      ending = Ending::cancelled;
      break;
    }
    if (group.check_exit().has_value()) break;
    if (policy.deadline && now - started >= *policy.deadline) {
      ending = Ending::timed_out;
      break;
    }
    if (policy.idle_seconds && now >= next_idle_check) {
      // Moved on by a fixed step from the start of the run, so the checks do not drift with the
      // length of the waits.
      next_idle_check += kIdleCheckInterval;
      // Whole seconds, rounded down. With a limit of 5 and the last output at 0.5 s, the check at
      // 5 s sees 4 and goes on; the one at 6 s sees 5 and ends the run.
      auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - last_activity).count();
      // Compared as unsigned numbers, so a negative limit never expires.
      if (static_cast<std::uint64_t>(silent) >= static_cast<std::uint64_t>(*policy.idle_seconds)) {
        ending = Ending::idle_timed_out;
        break;
      }
    }
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
    if (policy.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + *policy.deadline - now);
      // Shortens the wait so that the deadline is not overrun: 30 ms left gives a wait of 30 ms.
      // The lower bound of 1 ms keeps a remainder rounded down to 0 from turning the loop into a
      // busy one.
      slice = std::clamp(left, std::chrono::milliseconds(1), slice);
    }
    if (policy.idle_seconds) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_idle_check - now);
      slice = std::clamp(left, std::chrono::milliseconds(1), slice);
    }
    group.pump(slice, kChunkBytes, on_chunk);
  }
  // Only a run cut short is killed as a group; after a normal exit, background children are left
  // running.
  if (ending != Ending::exited) group.signal_group(SIGKILL);
  g_running_group.store(0);

  // Whatever the ending, the pipes get a short grace: a background child may hold them for ever.
  const auto grace_end = Clock::now() + process::kPipeGraceAfterExit;
  // The loop above stops on an exit without a last read, so output still in the pipes is collected
  // here.
  while (group.output_open()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(grace_end - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    group.pump(std::min(left, std::chrono::milliseconds(kPollSlice)), kChunkBytes, on_chunk);
  }
  group.close_output();
  process::ExitStatus status = group.reap();

  RunOutcome outcome;
  outcome.stdout_text = out.text();
  outcome.stderr_text = err.text();
  // The timeout notes are added after the texts have been cut to size, so truncation cannot remove
  // them. Output captured before a timeout or cancel is kept.
  switch (ending) {
    case Ending::exited:
      outcome.exit_code = status.exit_code();
      outcome.status = status.succeeded() ? "success" : "failed";
      break;
    case Ending::timed_out:
      outcome.stderr_text = with_line_appended(std::move(outcome.stderr_text), kTimedOutText);
      outcome.status = "timeout";
      break;
    case Ending::idle_timed_out:
      outcome.stderr_text = std::string(kIdleTimeoutPrefix) + outcome.stderr_text;
      outcome.status = "timeout";
      break;
    case Ending::cancelled:
      outcome.status = "cancelled";
      break;
  }
  return outcome;
}

// The history row and the schedule's last status go into one transaction, so they change together;
// an error returns before the commit.
Status record_execution(sqlite::Database& db, const std::string& execution_id, const std::string& schedule_id,
                        std::int64_t started_at, std::int64_t finished_at, const RunOutcome& outcome) {
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return fail(transaction.error());
  auto insert = db.prepare(
      "INSERT INTO schedule_executions (id, schedule_id, started_at, finished_at, duration_ms, exit_code, stdout, "
      "stderr, status, attempt, trigger_source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, 'mcp')");
  if (!insert) return fail(insert.error());
  std::optional<std::int64_t> exit_code;
  if (outcome.exit_code) exit_code = *outcome.exit_code;
  insert->bind_all(execution_id, schedule_id, started_at, finished_at, finished_at - started_at, exit_code,
                   outcome.stdout_text, outcome.stderr_text, outcome.status);
  if (auto done = insert->run(); !done) return done;
  auto update = db.prepare("UPDATE scheduled_commands SET last_run_at = ?1, last_status = ?2 WHERE id = ?3");
  if (!update) return fail(update.error());
  if (auto done = update->bind_all(now_ms(), outcome.status, schedule_id).run(); !done) return done;
  return transaction->commit();
}

}  // namespace

// Without these handlers the default action would end this process and leave the command's group
// running.
void install_termination_handlers() {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal_number, kill_run_and_terminate);
}

// Waits until the queue has been worked off, so a cancelled group still gets its SIGKILL when the
// server shuts down. This can take as long as kCancelKillDelay, and the worker uses this object
// until then.
DelayedKills::~DelayedKills() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !working_; });
  lock.unlock();
  if (worker_.joinable()) worker_.join();
}

void DelayedKills::schedule(pid_t process_group, std::uint64_t leader_start_ticks) {
  std::lock_guard lock(mutex_);
  // The delay is the same for all entries, so the order of arrival is also the order in which they
  // fall due, and a sleeping worker need not be woken for a new one.
  pending_.push_back({Clock::now() + kCancelKillDelay, process_group, leader_start_ticks});
  // A working thread will find the new entry, because it sees the queue empty and clears
  // `working_` under one hold of the mutex.
  if (working_) return;
  // The previous worker has finished its queue; its thread ends without touching the state.
  if (worker_.joinable()) worker_.join();
  working_ = true;
  worker_ = std::thread([this] { deliver(); });
}

void DelayedKills::deliver() {
  std::unique_lock lock(mutex_);
  while (!pending_.empty()) {
    const Pending next = pending_.front();
    if (Clock::now() < next.due) {
      changed_.wait_until(lock, next.due);
      // A wait may end early, so the front entry's time is tested again before anything is sent.
      continue;
    }
    pending_.pop_front();
    // The lock is released for the process lookup and the kill, so that schedule() is not held up
    // by them.
    lock.unlock();
    // A leader that is still there must be the same process; a group whose leader has gone may
    // still have members, and its number cannot be reused while it has.
    auto identity = read_process_identity(next.process_group);
    if (!identity || identity->start_ticks == next.leader_start_ticks) ::killpg(next.process_group, SIGKILL);
    lock.lock();
  }
  working_ = false;
  changed_.notify_all();
}

// Blocks until the command has ended and been recorded. No transaction of this function is open
// during the run, so a long command does not hold a database lock through it.
Result<Json> run_now(ToolContext context, const ToolArguments& arguments, const CancelSignal& cancel) {
  auto id = arguments.text("id");
  if (!id) return fail("Missing required field: id");
  auto schedule = read_runnable_schedule(context.db, *id, context.owner);
  if (!schedule) return fail("Schedule not found: " + schedule.error());

  // Taken before the spawn, so the duration includes starting the shell.
  std::int64_t started_at = now_ms();
  process::LaunchSpec spec;
  spec.program = "sh";
  spec.args = {"-c", schedule->command};
  spec.environment = command_environment(schedule->env_vars);
  spec.working_directory = expand_working_directory(schedule->working_directory);
  auto group = process::ProcessGroup::spawn(spec);
  if (!group) return fail("Failed to spawn: " + group.error());
  // Published right after the spawn so that the termination handler can reach the group; drive
  // sets it back to 0.
  g_running_group.store(group->pid());

  RunOutcome outcome = drive(*group, policy_for(*schedule), cancel);
  std::int64_t finished_at = now_ms();

  std::string execution_id = new_id("exec-");
  // The command has already run at this point; if recording fails, the caller gets the error in
  // place of the output.
  if (auto recorded = record_execution(context.db, execution_id, *id, started_at, finished_at, outcome); !recorded) {
    return fail(recorded.error());
  }
  return Json{{"executionId", execution_id},
              {"status", outcome.status},
              {"durationMs", finished_at - started_at},
              {"exitCode", outcome.exit_code ? Json(*outcome.exit_code) : Json(nullptr)},
              {"stdout", outcome.stdout_text},
              {"stderr", outcome.stderr_text}};
}

Result<Json> cancel_execution(ToolContext context, const ToolArguments& arguments, DelayedKills& kills) {
  // Three field names are accepted, and the first one present wins.
  auto schedule_id = arguments.text("scheduleId");
  if (!schedule_id) schedule_id = arguments.text("schedule_id");
  if (!schedule_id) schedule_id = arguments.text("id");
  if (!schedule_id) return fail("Missing required field: scheduleId");

  // Finding nothing to cancel is an ordinary answer with `cancelled` false, not an error; a
  // database failure while looking gives the same answer.
  Json not_found{
      {"cancelled", false}, {"scheduleId", *schedule_id}, {"message", "No running execution found for this schedule"}};
  auto transaction = sqlite::Transaction::begin(context.db);
  if (!transaction) return not_found;
  // One row per run, newest first. A database the application has not yet moved to rows per run
  // has one row per schedule and no start time of the leader (the first statement then fails,
  // when it is prepared or, should the table have changed since, when it is run).
  std::vector<std::pair<std::int64_t, process::ProcessIdentity>> runs;
  // Returns false only when the statement itself fails. An empty result returns true, so the older
  // query is not tried merely because nothing runs.
  auto read_runs = [&](const char* sql) {
    // A first attempt may fail after some rows have been read; they must not be mixed with those
    // of the second.
    runs.clear();
    auto select = context.db.prepare(sql);
    if (!select) return false;
    select->bind_all(*schedule_id, context.owner);
    for (;;) {
      auto row = select->step();
      if (!row) return false;
      if (!*row) return true;
      if (select->is_null(0) || select->is_null(1)) continue;
      std::optional<std::uint64_t> ticks;
      // A missing or negative start time is passed on as "unknown", so the group is then checked
      // by its pid and recorded start alone.
      if (auto stored = select->column_optional_int(2); stored && *stored >= 0) {
        ticks = static_cast<std::uint64_t>(*stored);
      }
      const std::int64_t pid = select->column_int(0);
      // Guards against a pid that now belongs to something else: a row that cannot be verified
      // gets no signal and stays in the table.
      if (auto identity = verified_run_group(pid, select->column_int(1), ticks)) runs.emplace_back(pid, *identity);
    }
  };
  if (!read_runs("SELECT r.pid, r.started_at, r.pid_start_ticks FROM running_schedule_pids r JOIN scheduled_commands "
                 "s ON s.id = r.schedule_id WHERE r.schedule_id = ?1 AND s.owner_id = ?2 ORDER BY r.started_at DESC") &&
      !read_runs("SELECT r.pid, r.started_at, NULL FROM running_schedule_pids r JOIN scheduled_commands s ON s.id = "
                 "r.schedule_id WHERE r.schedule_id = ?1 AND s.owner_id = ?2")) {
    return not_found;
  }
  if (runs.empty()) return not_found;

  for (const auto& [pid, identity] : runs) {
    ::killpg(identity.pid, SIGTERM);
    // The leader's start time goes along so that the later SIGKILL can tell this process from
    // another that has taken over its number.
    kills.schedule(identity.pid, identity.start_ticks);
    // Deletes by pid as well as schedule, so only rows of signalled runs go. A failure here does
    // not change the answer, as the signal has been sent.
    if (auto remove = context.db.prepare("DELETE FROM running_schedule_pids WHERE schedule_id = ?1 AND pid = ?2")) {
      (void)remove->bind_all(*schedule_id, pid).run();
    }
  }
  (void)transaction->commit();
  // The answer names the newest run.
  const std::int64_t pid = runs.front().first;
  return Json{{"cancelled", true},
              {"scheduleId", *schedule_id},
              {"pid", pid},
              {"message", "Sent SIGTERM to process group (PID " + std::to_string(pid) + ")"}};
}

}  // namespace tessary::mcp
