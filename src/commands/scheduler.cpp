/*
 * Implements the scheduler's commands: editing schedules, listing and starting runs, and managing
 * flow groups. Most read or write SQLite rows restricted to the current owner, while running,
 * confirming and cancelling are handed to the run engine. Edits follow one path: check the input,
 * take the database lock, write, release the lock, then wake the scheduler so it sees the new
 * next_run_at. bind_scheduler_commands() ties the functions to the names callers use, and moves
 * manual runs to a thread of their own.
 */
#include "commands/scheduler.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <deque>
#include <set>

#include "app/later_answer.hpp"
#include "app/router.hpp"
#include "commands/schedule_chat.hpp"
#include "commands/user_context.hpp"
#include "common/cron_expression.hpp"
#include "common/ids.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "scheduler/due_runs.hpp"
#include "scheduler/next_run.hpp"
#include "scheduler/run_engine.hpp"
#include "scheduler/run_registry.hpp"
#include "scheduler/run_threads.hpp"
#include "terminal/agent_registry.hpp"
#include "scheduler/schedule_rows.hpp"
#include "scheduler/scheduler_clock.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "scheduler/tray_icon_state.hpp"

namespace tessary::commands {
namespace {

namespace sch = tessary::scheduler;

// Answered both for an id that does not exist and for one that belongs to another owner, so the
// two cannot be told apart.
constexpr std::string_view kNoRows = "Query returned no rows";

// Times come from the scheduler's own clock, so stored timestamps and computed next runs share one
// source.
std::int64_t now() { return sch::scheduler_clock().now_ms(); }

// The view points into the given string, so that string must outlive every use of the result; do
// not pass a temporary that ends sooner.
std::optional<std::string_view> zone_view(const std::optional<std::string>& zone) {
  return zone ? std::optional<std::string_view>(*zone) : std::nullopt;
}

// Parses only to find errors and drops the parsed form; the text is stored as the user wrote it.
Status check_cron(std::string_view expression) {
  auto parsed = cron::CronExpression::parse(cron::to_cron7(expression));
  if (!parsed) return fail(fmt::format("Invalid cron expression: {}", parsed.error()));
  return {};
}

// ---- input checks ------------------------------------------------------------------------------

Status check_not_negative(std::string_view key, const std::optional<std::int64_t>& value) {
  // An absent value passes, and so does zero.
  if (value && *value < 0) return fail(fmt::format("{} must not be negative", key));
  return {};
}

// Shared by create and update. An absent value means "not given" and passes, so an update is
// checked only for the fields it carries. The cron expression is checked separately by
// check_cron().
Status check_inputs(const std::optional<std::string>& timeout_mode, const std::optional<std::string>& timezone,
                    const std::optional<std::string>& env_vars, const std::optional<std::int64_t>& timeout_seconds,
                    const std::optional<std::int32_t>& retry_count,
                    const std::optional<std::int64_t>& retry_interval_seconds,
                    const std::optional<std::int64_t>& condition_timeout_seconds,
                    const std::optional<std::int64_t>& idle_timeout_seconds,
                    const std::optional<double>& long_run_multiplier) {
  if (timeout_mode && *timeout_mode != "total" && *timeout_mode != "idle" && *timeout_mode != "none") {
    return fail(fmt::format("Invalid timeout mode: '{}' (expected total, idle or none)", *timeout_mode));
  }
  if (timezone && !cron::is_known_timezone(*timezone)) return fail(fmt::format("Unknown time zone: '{}'", *timezone));
  // An empty text is accepted without parsing. Otherwise {"A":"1"} passes, while {"A":1}, {"":"x"}
  // and any array are refused; text that is not JSON yields a discarded value, which is not an
  // object.
  if (env_vars && !env_vars->empty()) {
    auto parsed = nlohmann::json::parse(*env_vars, nullptr, false);
    bool valid = parsed.is_object();
    if (valid) {
      for (const auto& [key, value] : parsed.items()) valid = valid && value.is_string() && !key.empty();
    }
    if (!valid) return fail(std::string("envVars must be a JSON object whose values are texts"));
  }
  // retryCount is widened to 64 bits so that all five values fit one list; the first negative one
  // decides the message.
  for (auto [key, value] : {std::pair<std::string_view, std::optional<std::int64_t>>{"timeoutSeconds", timeout_seconds},
                            {"retryCount", retry_count ? std::optional<std::int64_t>(*retry_count) : std::nullopt},
                            {"retryIntervalSeconds", retry_interval_seconds},
                            {"conditionTimeoutSeconds", condition_timeout_seconds},
                            {"idleTimeoutSeconds", idle_timeout_seconds}}) {
    if (auto ok = check_not_negative(key, value); !ok) return ok;
  }
  // Infinity would pass the comparison with zero, so isfinite is needed beside it; NaN fails as
  // well.
  if (long_run_multiplier && !(std::isfinite(*long_run_multiplier) && *long_run_multiplier > 0)) {
    return fail(std::string("longRunMultiplier must be a positive number"));
  }
  return {};
}

// ---- rows --------------------------------------------------------------------------------------

Result<sch::ScheduledCommand> read_owned_schedule(sqlite::Database& db, std::string_view id, std::string_view owner) {
  // The caller must hold the database lock. Filtering by owner in the query is what keeps the
  // commands built on this from reading or changing another owner's schedule.
  auto statement =
      db.prepare(fmt::format("SELECT {} FROM scheduled_commands WHERE id = ?1 AND owner_id = ?2", sch::kScheduleColumns));
  if (!statement) return fail(statement.error());
  statement->bind_all(id, owner);
  auto stepped = statement->step();
  if (!stepped) return fail(stepped.error());
  if (!*stepped) return fail(std::string(kNoRows));
  return sch::row_to_schedule(*statement);
}

// Three cases: a field not given leaves the target alone, a cleared one empties it, and an empty
// text counts as cleared. Used for links and other fields where an empty text would otherwise look
// like a value.
void apply_clear_empty(std::optional<std::string>& target, const models::Clearable<std::string>& input) {
  if (!input.is_given()) return;
  if (input.is_cleared() || input.value()->empty()) {
    target.reset();
  } else {
    target = *input.value();
  }
}

// Differs from apply_clear_empty() in one case: an empty text is stored as an empty text instead
// of becoming NULL.
void apply_keep_empty(std::optional<std::string>& target, const models::Clearable<std::string>& input) {
  if (!input.is_given()) return;
  target = input.value();
}

// For plain optional fields, where absent can only mean "leave as it is"; such a field has no way
// to be cleared.
template <typename T, typename U>
void apply(T& target, const std::optional<U>& value) {
  if (value) target = *value;
}

// Flattens a field for check_inputs(): one that was not given and one that was cleared both become
// absent and skip the check.
std::optional<std::string> clearable_value(const models::Clearable<std::string>& input) {
  return input.is_given() ? input.value() : std::nullopt;
}

// Writes the editable columns from the whole struct, so s must start from the stored row or
// untouched fields would be overwritten. is_enabled is not among them; toggle_schedule() writes
// that one itself.
Status write_schedule(sqlite::Database& db, const sch::ScheduledCommand& s) {
  auto statement = db.prepare(
      "UPDATE scheduled_commands SET name=?1, command=?2, snippet_id=?3, working_directory=?4, cron_expression=?5, "
      "timeout_seconds=?6, require_confirm=?7, env_vars=?8, retry_count=?9, retry_interval_seconds=?10, "
      "notify_on_success=?11, notify_on_failure=?12, updated_at=?13, next_run_at=?14, timezone=?17, "
      "on_success_schedule_id=?18, on_failure_schedule_id=?19, condition_command=?20, condition_timeout_seconds=?21, "
      "flow_group_id=?22, flow_x=?23, flow_y=?24, failure_pattern=?25, failure_pattern_is_regex=?26, "
      "timeout_mode=?27, idle_timeout_seconds=?28, long_run_multiplier=?29 WHERE id=?15 AND owner_id=?16");
  if (!statement) return fail(statement.error());
  // Values are bound by placeholder number, not by their place in the SET list: id and owner_id
  // are ?15 and ?16, so timezone, ?17, follows them here. A new column needs the next free number
  // and a value at the end.
  statement->bind_all(s.name, s.command, s.snippet_id, s.working_directory, s.cron_expression, s.timeout_seconds,
                      s.require_confirm, s.env_vars, s.retry_count, s.retry_interval_seconds, s.notify_on_success,
                      s.notify_on_failure, s.updated_at, s.next_run_at, s.id, s.owner_id, s.timezone,
                      s.on_success_schedule_id, s.on_failure_schedule_id, s.condition_command,
                      s.condition_timeout_seconds, s.flow_group_id, s.flow_x, s.flow_y, s.failure_pattern,
                      s.failure_pattern_is_regex, models::timeout_mode_text(s.timeout_mode), s.idle_timeout_seconds,
                      s.long_run_multiplier);
  return statement->run();
}

// Column numbers follow the SELECT in get_schedule_executions(), so the two must change together.
// One unreadable column rejects the whole row, and no half-filled execution is answered.
Result<models::ScheduleExecution> read_execution(const sqlite::Statement& row) {
  models::ScheduleExecution e;
  auto id = db::read_text(row, 0);
  auto schedule_id = db::read_text(row, 1);
  auto started = db::read_int64(row, 2);
  auto finished = db::read_int64(row, 3);
  auto duration = db::read_int64(row, 4);
  auto exit_code = db::read_optional_int64(row, 5);
  auto out = db::read_optional_text(row, 6);
  auto err = db::read_optional_text(row, 7);
  auto status = db::read_text(row, 8);
  auto attempt = db::read_int32(row, 9);
  auto trigger = db::read_text(row, 10);
  auto parent = db::read_optional_text(row, 11);
  auto depth = db::read_int32(row, 12);
  auto condition = db::read_optional_text(row, 13);
  if (!id || !schedule_id || !started || !finished || !duration || !exit_code || !out || !err || !status || !attempt ||
      !trigger || !parent || !depth || !condition) {
    return fail(std::string("unreadable execution row"));
  }
  e.id = std::move(*id);
  e.schedule_id = std::move(*schedule_id);
  e.started_at = *started;
  e.finished_at = *finished;
  e.duration_ms = *duration;
  // Two layers: the outer one says whether the column could be read, the inner one whether it
  // holds a value. A NULL exit code is valid and leaves the field unset.
  if (*exit_code) e.exit_code = static_cast<std::int32_t>(**exit_code);
  e.stdout_text = std::move(*out);
  e.stderr_text = std::move(*err);
  e.status = std::move(*status);
  e.attempt = *attempt;
  e.trigger_source = std::move(*trigger);
  e.parent_execution_id = std::move(*parent);
  e.chain_depth = *depth;
  e.condition_output = std::move(*condition);
  return e;
}

}  // namespace

// ---- schedules ---------------------------------------------------------------------------------

Result<std::vector<models::ScheduledCommand>> get_schedules() {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // Enabled schedules come first, soonest run on top; one without a next run gets the key
  // 9999999999999 and sinks below those with a date. Disabled ones all share the key 0, so the
  // following keys order them: latest run first, then newest created.
  auto statement = db->prepare(fmt::format(
      "SELECT {} FROM scheduled_commands WHERE owner_id = ?1 ORDER BY is_enabled DESC, CASE WHEN is_enabled = 1 THEN "
      "COALESCE(next_run_at, 9999999999999) ELSE 0 END ASC, COALESCE(last_run_at, 0) DESC, created_at DESC",
      sch::kScheduleColumns));
  if (!statement) return fail(statement.error());
  statement->bind_all(*owner);
  std::vector<models::ScheduledCommand> out;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    // A row that cannot be converted is left out, so one bad row does not hide the rest of the
    // list.
    if (auto schedule = sch::row_to_schedule(*statement)) out.push_back(std::move(*schedule));
  }
  return out;
}

Result<models::ScheduledCommand> create_schedule(const models::CreateScheduleInput& input) {
  // All checks come before the database is touched, so refused input leaves no trace.
  if (auto ok = check_cron(input.cron_expression); !ok) return fail(ok.error());
  if (auto ok = check_inputs(input.timeout_mode, input.timezone, input.env_vars, input.timeout_seconds,
                             input.retry_count, input.retry_interval_seconds, input.condition_timeout_seconds,
                             input.idle_timeout_seconds, input.long_run_multiplier);
      !ok) {
    return fail(ok.error());
  }
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());

  // Fields passed through apply() keep the struct's default when the input omits them; the
  // optional ones are copied as they are and may stay empty.
  sch::ScheduledCommand s;
  s.id = new_id("sched-");
  s.name = input.name;
  s.command = input.command;
  s.snippet_id = input.snippet_id;
  s.working_directory = input.working_directory.value_or("~");
  s.cron_expression = input.cron_expression;
  // The system zone is stored by name, so the schedule keeps this zone even if the system's
  // setting changes later.
  s.timezone = input.timezone ? *input.timezone : sch::system_timezone();
  apply(s.timeout_seconds, input.timeout_seconds);
  apply(s.require_confirm, input.require_confirm);
  s.env_vars = input.env_vars;
  apply(s.retry_count, input.retry_count);
  apply(s.retry_interval_seconds, input.retry_interval_seconds);
  apply(s.notify_on_success, input.notify_on_success);
  apply(s.notify_on_failure, input.notify_on_failure);
  // No loop check is made here: the id is new, so no stored schedule can link back to it yet.
  // update_schedule() makes that check.
  s.on_success_schedule_id = input.on_success_schedule_id;
  s.on_failure_schedule_id = input.on_failure_schedule_id;
  s.condition_command = input.condition_command;
  apply(s.condition_timeout_seconds, input.condition_timeout_seconds);
  s.flow_group_id = input.flow_group_id;
  apply(s.flow_x, input.flow_x);
  apply(s.flow_y, input.flow_y);
  s.failure_pattern = input.failure_pattern;
  apply(s.failure_pattern_is_regex, input.failure_pattern_is_regex);
  // Kept as text for the insert and converted for the answer. check_inputs() has already limited
  // it to total, idle or none.
  const std::string mode_text = input.timeout_mode.value_or("total");
  s.timeout_mode = sch::timeout_mode_from_db_str(mode_text);
  apply(s.idle_timeout_seconds, input.idle_timeout_seconds);
  apply(s.long_run_multiplier, input.long_run_multiplier);
  s.owner_id = *owner;
  s.created_at = s.updated_at = now();
  // Counted from the creation time, so the first run lies after this moment.
  s.next_run_at = cron::compute_next_run_after(s.cron_expression, zone_view(s.timezone), s.created_at);

  {
    // The scope releases the database lock before the scheduler is woken, so its thread does not
    // wake up just to wait for this one.
    auto db = db::lock_database();
    // is_enabled is the literal 1, so a new schedule starts enabled, and ?15 fills both created_at
    // and updated_at. From there on the placeholder numbers trail the column positions:
    // next_run_at is the eighteenth column but ?16.
    auto statement = db->prepare(
        "INSERT INTO scheduled_commands (id, name, command, snippet_id, working_directory, cron_expression, "
        "is_enabled, timeout_seconds, require_confirm, env_vars, retry_count, retry_interval_seconds, "
        "notify_on_success, notify_on_failure, owner_id, created_at, updated_at, next_run_at, timezone, "
        "on_success_schedule_id, on_failure_schedule_id, condition_command, condition_timeout_seconds, flow_group_id, "
        "flow_x, flow_y, failure_pattern, failure_pattern_is_regex, timeout_mode, idle_timeout_seconds, "
        "long_run_multiplier) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15, ?16, "
        "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29)");
    if (!statement) return fail(statement.error());
    statement->bind_all(s.id, s.name, s.command, s.snippet_id, s.working_directory, s.cron_expression,
                        s.timeout_seconds, s.require_confirm, s.env_vars, s.retry_count, s.retry_interval_seconds,
                        s.notify_on_success, s.notify_on_failure, s.owner_id, s.created_at, s.next_run_at, s.timezone,
                        s.on_success_schedule_id, s.on_failure_schedule_id, s.condition_command,
                        s.condition_timeout_seconds, s.flow_group_id, s.flow_x, s.flow_y, s.failure_pattern,
                        s.failure_pattern_is_regex, mode_text, s.idle_timeout_seconds, s.long_run_multiplier);
    if (auto done = statement->run(); !done) return fail(done.error());
  }
  sch::wake_scheduler();
  return s;
}

// Reads the caller's schedule `id` in a transaction, has `change` alter it and write it back,
// commits and wakes the scheduler; answers the schedule as written.
template <typename Change>
Result<models::ScheduledCommand> change_owned_schedule(const std::string& id, Change&& change) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  // Declared outside the locked scope so that the changed schedule can still be answered after the
  // lock is gone.
  sch::ScheduledCommand s;
  {
    // The lock is declared before the transaction, so on every return the transaction ends first,
    // while the lock is still held.
    auto db = db::lock_database();
    auto transaction = sqlite::Transaction::begin(*db);
    if (!transaction) return fail(transaction.error());
    auto stored = read_owned_schedule(*db, id, *owner);
    if (!stored) return fail(stored.error());
    s = std::move(*stored);
    // change works on the copy in s and must write it itself. An error from it returns before the
    // commit, so neither its writes nor the wake-up take effect.
    if (Status changed = change(*db, s, *owner); !changed) return fail(changed.error());
    if (auto done = transaction->commit(); !done) return fail(done.error());
  }
  sch::wake_scheduler();
  return s;
}

Result<models::ScheduledCommand> update_schedule(const std::string& id, const models::UpdateScheduleInput& input) {
  // These checks need nothing from the stored row, so they run before the transaction. Checks that
  // depend on the merged schedule come inside it.
  if (auto ok = check_inputs(input.timeout_mode, input.timezone, clearable_value(input.env_vars),
                             input.timeout_seconds, input.retry_count, input.retry_interval_seconds,
                             input.condition_timeout_seconds, input.idle_timeout_seconds, input.long_run_multiplier);
      !ok) {
    return fail(ok.error());
  }
  return change_owned_schedule(id, [&](sqlite::Database& db, sch::ScheduledCommand& s, const std::string&) -> Status {
    // Kept for the comparison below: the expression is validated only when its text has changed,
    // so a stored one that would be refused today does not block an edit of, say, the name.
    const std::string stored_expression = s.cron_expression;

    apply(s.name, input.name);
    apply(s.command, input.command);
    apply_keep_empty(s.snippet_id, input.snippet_id);
    apply(s.working_directory, input.working_directory);
    apply(s.cron_expression, input.cron_expression);
    if (input.timezone) s.timezone = *input.timezone;
    apply(s.timeout_seconds, input.timeout_seconds);
    apply(s.require_confirm, input.require_confirm);
    apply_keep_empty(s.env_vars, input.env_vars);
    apply(s.retry_count, input.retry_count);
    apply(s.retry_interval_seconds, input.retry_interval_seconds);
    apply(s.notify_on_success, input.notify_on_success);
    apply(s.notify_on_failure, input.notify_on_failure);
    // Links and the group use the clearing form, so an empty choice removes the link and does not
    // store an id that matches nothing.
    apply_clear_empty(s.on_success_schedule_id, input.on_success_schedule_id);
    apply_clear_empty(s.on_failure_schedule_id, input.on_failure_schedule_id);
    apply_clear_empty(s.condition_command, input.condition_command);
    apply(s.condition_timeout_seconds, input.condition_timeout_seconds);
    apply_clear_empty(s.flow_group_id, input.flow_group_id);
    apply(s.flow_x, input.flow_x);
    apply(s.flow_y, input.flow_y);
    apply_clear_empty(s.failure_pattern, input.failure_pattern);
    apply(s.failure_pattern_is_regex, input.failure_pattern_is_regex);
    if (input.timeout_mode) s.timeout_mode = sch::timeout_mode_from_db_str(*input.timeout_mode);
    apply(s.idle_timeout_seconds, input.idle_timeout_seconds);
    apply(s.long_run_multiplier, input.long_run_multiplier);

    // Runs on the merged schedule, so an existing link is checked again even when this update does
    // not mention it. Two separate checks are enough, because a loop through this schedule has to
    // leave it by one of its two links.
    if (s.on_success_schedule_id && has_circular_chain(db, s.id, *s.on_success_schedule_id)) {
      return fail(std::string("Circular chain detected: on_success target would create a loop"));
    }
    if (s.on_failure_schedule_id && has_circular_chain(db, s.id, *s.on_failure_schedule_id)) {
      return fail(std::string("Circular chain detected: on_failure target would create a loop"));
    }
    if (s.cron_expression != stored_expression) {
      if (auto ok = check_cron(s.cron_expression); !ok) return fail(ok.error());
    }
    s.updated_at = now();
    // Recomputed on every update, since the expression or zone may have changed. A disabled
    // schedule has no next run, which keeps it from becoming due.
    s.next_run_at = s.is_enabled ? cron::compute_next_run_after(s.cron_expression, zone_view(s.timezone), s.updated_at)
                                 : std::nullopt;
    return write_schedule(db, s);
  });
}

Result<models::ScheduledCommand> toggle_schedule(const std::string& id) {
  auto toggle = [](sqlite::Database& db, sch::ScheduledCommand& s, const std::string& owner) -> Status {
    s.updated_at = now();
    s.is_enabled = !s.is_enabled;
    // Counted from now, so times missed while disabled are not caught up: an hourly schedule
    // switched back on at 14:20 is next due at 15:00.
    s.next_run_at = s.is_enabled ? cron::compute_next_run_after(s.cron_expression, zone_view(s.timezone), s.updated_at)
                                 : std::nullopt;
    // A statement of its own, because write_schedule() does not touch is_enabled.
    auto statement = db.prepare(
        "UPDATE scheduled_commands SET is_enabled = ?1, updated_at = ?2, next_run_at = ?3 WHERE id = ?4 AND owner_id = "
        "?5");
    if (!statement) return fail(statement.error());
    statement->bind_all(s.is_enabled, s.updated_at, s.next_run_at, s.id, owner);
    return statement->run();
  };
  return change_owned_schedule(id, toggle);
}

// Deleting an id that does not exist or is not the caller's counts as success and changes nothing.
Status delete_schedule(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  {
    auto db = db::lock_database();
    auto transaction = sqlite::Transaction::begin(*db);
    if (!transaction) return fail(transaction.error());
    auto statement = db->prepare("DELETE FROM scheduled_commands WHERE id = ?1 AND owner_id = ?2");
    if (!statement) return fail(statement.error());
    statement->bind_all(id, *owner);
    if (auto done = statement->run(); !done) return fail(done.error());
    // changes() reports on the latest statement, so it has to be read before another one runs.
    // When nothing was deleted, links to that id are left alone.
    if (db->changes() > 0) {
      for (std::string_view column : {"on_success_schedule_id", "on_failure_schedule_id"}) {
        // A column name cannot be a bound parameter, so it is formatted into the text; it comes
        // only from the two literals above. The same transaction covers both updates, so a failure
        // does not leave the schedule deleted with links still pointing at it.
        auto unlink = db->prepare(fmt::format("UPDATE scheduled_commands SET {0} = NULL WHERE {0} = ?1", column));
        if (!unlink) return fail(unlink.error());
        unlink->bind_all(id);
        if (auto done = unlink->run(); !done) return fail(done.error());
      }
    }
    if (auto done = transaction->commit(); !done) return fail(done.error());
  }
  sch::wake_scheduler();
  return {};
}

// Breadth-first search along both kinds of links, starting at target and looking for source. With
// A to B and B to C stored, linking C to A asks for source C and target A: A leads to B, B leads
// to C, and the answer is true. A schedule linked to itself is caught at once. The caller must
// hold the database lock.
bool has_circular_chain(sqlite::Database& db, std::string_view source, std::string_view target) {
  if (source == target) return true;
  auto statement =
      db.prepare("SELECT on_success_schedule_id, on_failure_schedule_id FROM scheduled_commands WHERE id = ?1");
  if (!statement) return false;
  // Each schedule is queued at most once, so the search ends even if the stored links already form
  // a loop elsewhere.
  std::set<std::string, std::less<>> seen{std::string(target)};
  std::deque<std::string> queue{std::string(target)};
  while (!queue.empty()) {
    const std::string current = std::move(queue.front());
    queue.pop_front();
    // SQLite needs a statement reset before it takes new values, and one prepared statement serves
    // every step of the search.
    statement->reset();
    statement->bind_all(current);
    auto stepped = statement->step();
    // A link to a schedule that no longer exists ends this branch only; the rest of the queue is
    // still searched.
    if (!stepped || !*stepped) continue;
    for (int column : {0, 1}) {
      auto link = statement->column_optional_text(column);
      if (!link || link->empty()) continue;
      // Tested before queuing, so source's own row is never read. That matters during an update,
      // where the stored row still holds the old links.
      if (*link == source) return true;
      if (seen.insert(*link).second) queue.push_back(*link);
    }
  }
  return false;
}

Result<std::vector<std::int64_t>> compute_next_cron_runs(const std::string& cron_expression,
                                                         const std::optional<std::string>& timezone,
                                                         std::optional<std::uint64_t> count) {
  auto parsed = cron::CronExpression::parse(cron::to_cron7(cron_expression));
  if (!parsed) return fail(fmt::format("Invalid cron expression: {}", parsed.error()));
  // An unknown zone is not an error in this preview, unlike in check_inputs(); it is treated the
  // same as no zone.
  const std::string zone = timezone && cron::is_known_timezone(*timezone) ? *timezone : std::string();
  // Five times when no count is given, with the upper limit bounding the work of a single call. A
  // count of 0 answers an empty list.
  const std::uint64_t wanted = std::min(count.value_or(5), kMaxCronPreviewCount);
  std::vector<std::int64_t> out;
  std::int64_t after = now();
  while (out.size() < wanted) {
    // Each time found is the starting point for the next search. An expression with no further
    // match ends the list early, so fewer times than asked for is a valid answer.
    auto next = parsed->next_after(after, zone);
    if (!next) break;
    out.push_back(*next);
    after = *next;
  }
  return out;
}

std::string get_system_timezone() { return sch::system_timezone(); }

std::optional<std::string> detect_agent_from_command(std::string_view command) {
  return terminal::detect_agent_from_command(command);
}

// ---- history and runs --------------------------------------------------------------------------

Result<std::vector<models::ScheduleExecution>> get_schedule_executions(const std::string& schedule_id,
                                                                       std::optional<std::int64_t> limit,
                                                                       std::optional<std::int64_t> offset) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  std::int64_t page = limit.value_or(kDefaultExecutionPage);
  // SQLite reads a negative LIMIT as no limit at all, so a negative page size is turned into the
  // maximum, like one that is too large. A limit of 0 stays 0 and answers no rows.
  if (page < 0 || page > kMaxExecutionPage) page = kMaxExecutionPage;
  const std::int64_t start = std::max<std::int64_t>(offset.value_or(0), 0);
  auto db = db::lock_database();
  // The join carries the owner check, so a schedule that is unknown or someone else's answers an
  // empty list, not an error. COALESCE supplies values for rows whose trigger or depth is NULL,
  // which read_execution() reads as required columns.
  auto statement = db->prepare(
      "SELECT e.id, e.schedule_id, e.started_at, e.finished_at, e.duration_ms, e.exit_code, e.stdout, e.stderr, "
      "e.status, e.attempt, COALESCE(e.trigger_source, 'scheduled'), e.parent_execution_id, COALESCE(e.chain_depth, "
      "0), e.condition_output FROM schedule_executions e JOIN scheduled_commands s ON s.id = e.schedule_id WHERE "
      "e.schedule_id = ?1 AND s.owner_id = ?4 ORDER BY e.started_at DESC LIMIT ?2 OFFSET ?3");
  if (!statement) return fail(statement.error());
  // Bound by number: the owner is ?4 although it stands before LIMIT ?2 and OFFSET ?3 in the text.
  statement->bind_all(schedule_id, page, start, *owner);
  std::vector<models::ScheduleExecution> out;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) break;
    // Unreadable rows are skipped after the limit was applied, so a page can be shorter than asked
    // for without being the last one.
    if (auto e = read_execution(*statement)) out.push_back(std::move(*e));
  }
  return out;
}

Status clear_schedule_executions(const std::string& schedule_id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // The history table is matched by schedule id alone, so ownership is tested through the
  // schedule's row. When that row is missing or not the caller's, nothing is deleted and the
  // answer is still success.
  auto statement = db->prepare(
      "DELETE FROM schedule_executions WHERE schedule_id = ?1 AND EXISTS (SELECT 1 FROM scheduled_commands WHERE id = "
      "?1 AND owner_id = ?2)");
  if (!statement) return fail(statement.error());
  statement->bind_all(schedule_id, *owner);
  return statement->run();
}

Result<std::vector<std::string>> get_running_schedule_ids() {
  auto db = db::lock_database();
  // One row per run: a schedule with overlapping runs is listed once.
  auto statement = db->prepare("SELECT DISTINCT schedule_id FROM running_schedule_pids");
  if (!statement) return fail(statement.error());
  std::vector<std::string> out;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) break;
    if (auto id = db::read_text(*statement, 0)) out.push_back(std::move(*id));
  }
  return out;
}

Result<std::vector<RunningSnapshot>> get_running_schedule_snapshots() {
  auto db = db::lock_database();
  // One snapshot per schedule, with the start of its newest run.
  auto statement = db->prepare(
      "SELECT p.schedule_id, MAX(p.started_at), s.name, s.command FROM running_schedule_pids p LEFT JOIN "
      "scheduled_commands s ON s.id = p.schedule_id GROUP BY p.schedule_id");
  if (!statement) return fail(statement.error());
  std::vector<RunningSnapshot> out;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) break;
    auto id = db::read_text(*statement, 0);
    auto started = db::read_int64(*statement, 1);
    // Only the id and the start are required. A missing name or command is passed on as absent, so
    // the run is still listed.
    if (!id || !started) continue;
    auto name = db::read_text(*statement, 2);
    auto command = db::read_text(*statement, 3);
    out.push_back({std::move(*id), *started, name ? std::optional<std::string>(std::move(*name)) : std::nullopt,
                   command ? std::optional<std::string>(std::move(*command)) : std::nullopt});
  }
  return out;
}

void confirm_schedule_execution(const std::string& schedule_id, bool approved) {
  sch::handle_confirmation(schedule_id, approved);
}

bool cancel_schedule_execution(const std::string& schedule_id) { return sch::cancel_running_schedule(schedule_id); }

// Runs the schedule on the calling thread and returns only when it is over, so it must not be
// called where a long wait would hold up other work. It does not look at is_enabled: a disabled
// schedule can be run by hand.
Result<models::ScheduleExecution> run_schedule_now(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  sch::ScheduledCommand schedule;
  {
    // The lock covers just the read. The run works on this copy, so the database stays free for
    // other commands meanwhile, and edits made during the run do not affect the copy.
    auto db = db::lock_database();
    auto stored = read_owned_schedule(*db, id, *owner);
    if (!stored) return fail(stored.error());
    schedule = std::move(*stored);
  }
  // Quitting cancels and waits for this run like a due one.
  if (!sch::begin_manual_run()) return fail("The scheduler is stopping: the application is quitting");
  // Created only after begin_manual_run() has agreed, so each accepted begin is matched by one end
  // on every later return, including a run that could not start.
  struct ManualRun {
    ~ManualRun() { sch::end_manual_run(); }
  } counted;
  const sch::EventSink emit = sch::scheduler_event_sink();
  auto run = sch::execute_schedule(schedule, emit, "manual", 1);
  // A run that cannot start answers its error and leaves no trace: no execution, no last run.
  if (!run) return fail(run.error());
  {
    auto db = db::lock_database();
    // The time is taken after the run, so last_run_at is when it ended. next_run_at is not part of
    // this update. A failure to write is ignored, because the run has already happened and its
    // result is still answered.
    if (auto statement = db->prepare("UPDATE scheduled_commands SET last_run_at = ?1, last_status = ?2 WHERE id = ?3")) {
      statement->bind_all(now(), run->status, schedule.id);
      (void)statement->run();
    }
  }
  sch::prune_executions(schedule.id);
  // Comes after the last run is recorded and the lock released, and starts at depth 0 because this
  // run is the head of its chain. It is still inside the counted span, so end_manual_run() follows
  // the chain call.
  sch::trigger_chain(schedule, *run, emit, 0);
  return std::move(*run);
}

// ---- flow groups -------------------------------------------------------------------------------

Result<std::vector<models::FlowGroup>> get_flow_groups() {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto statement = db->prepare(
      "SELECT id, name, owner_id, created_at FROM schedule_flow_groups WHERE owner_id = ?1 ORDER BY created_at ASC");
  if (!statement) return fail(statement.error());
  statement->bind_all(*owner);
  std::vector<models::FlowGroup> out;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) break;
    auto group_id = db::read_text(*statement, 0);
    auto name = db::read_text(*statement, 1);
    auto group_owner = db::read_text(*statement, 2);
    auto created = db::read_int64(*statement, 3);
    // A group with an unreadable column is left out; the others are still listed.
    if (!group_id || !name || !group_owner || !created) continue;
    out.push_back({std::move(*group_id), std::move(*name), std::move(*group_owner), *created});
  }
  return out;
}

Result<models::FlowGroup> create_flow_group(const std::string& name) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  // Built in full before the insert, so the answered group has exactly the values that were
  // written. Names are not compared with those of existing groups.
  models::FlowGroup group{new_id("flow-"), name, *owner, now()};
  auto db = db::lock_database();
  auto statement =
      db->prepare("INSERT INTO schedule_flow_groups (id, name, owner_id, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return fail(statement.error());
  statement->bind_all(group.id, group.name, group.owner_id, group.created_at);
  if (auto done = statement->run(); !done) return fail(done.error());
  return group;
}

Status rename_flow_group(const std::string& id, const std::string& name) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // An id that matches none of the caller's groups updates no row and is still answered as
  // success.
  auto statement = db->prepare("UPDATE schedule_flow_groups SET name = ?1 WHERE id = ?2 AND owner_id = ?3");
  if (!statement) return fail(statement.error());
  statement->bind_all(name, id, *owner);
  return statement->run();
}

// Removes the group but keeps its schedules, which lose their group and their outgoing links.
// Links from schedules outside the group are not touched. The scheduler is not woken, since no
// next run changes.
Status delete_flow_group(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  // Runs before the group's own row is deleted and in the same transaction, so no failure in
  // between can leave schedules pointing at a group that is gone.
  auto release = db->prepare(
      "UPDATE scheduled_commands SET flow_group_id = NULL, on_success_schedule_id = NULL, on_failure_schedule_id = "
      "NULL WHERE flow_group_id = ?1 AND owner_id = ?2");
  if (!release) return fail(release.error());
  release->bind_all(id, *owner);
  if (auto done = release->run(); !done) return fail(done.error());
  auto remove = db->prepare("DELETE FROM schedule_flow_groups WHERE id = ?1 AND owner_id = ?2");
  if (!remove) return fail(remove.error());
  remove->bind_all(id, *owner);
  if (auto done = remove->run(); !done) return fail(done.error());
  return transaction->commit();
}

std::vector<std::string> get_long_running_schedule_ids() { return tray_icon_state::current_long_running_ids(); }

// Callers reach a command by its text name, so renaming one here breaks them even though the code
// still compiles. The handlers take their arguments by value and pass them on to the functions
// above.
void bind_scheduler_commands(app::Router& router) {
  router.bind("get_schedules", [] { return get_schedules(); });
  router.bind("create_schedule", [](models::CreateScheduleInput input) { return create_schedule(input); });
  router.bind("update_schedule",
              [](std::string id, models::UpdateScheduleInput input) { return update_schedule(id, input); });
  router.bind("delete_schedule", [](std::string id) { return delete_schedule(id); });
  router.bind("toggle_schedule", [](std::string id) { return toggle_schedule(id); });
  // A manual run can last a day: it waits on a run thread of its own, not on the command's worker,
  // and the command answers when the run and its chain have ended.
  router.bind("run_schedule_now", [](const app::CallContext&, std::string id) {
    // answer_later() is evaluated in the capture list, that is while the call is still being
    // handled and before the run thread starts. The handler then returns at once, and the captured
    // answer is called with the result or the error when run_schedule_now() returns.
    sch::run_threads().run_all({[id = std::move(id), answer = app::answer_later()] { answer(run_schedule_now(id)); }});
  });
  router.bind("cancel_schedule_execution", [](std::string id) { return cancel_schedule_execution(id); });
  router.bind("get_running_schedule_ids", [] { return get_running_schedule_ids(); });
  router.bind("get_running_schedule_snapshots", [] { return get_running_schedule_snapshots(); });
  router.bind("get_schedule_executions",
              [](std::string id, std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
                return get_schedule_executions(id, limit, offset);
              });
  router.bind("clear_schedule_executions", [](std::string id) { return clear_schedule_executions(id); });
  router.bind("confirm_schedule_execution",
              [](std::string id, bool approved) { confirm_schedule_execution(id, approved); });
  router.bind("get_system_timezone", [] { return get_system_timezone(); });
  router.bind("compute_next_cron_runs",
              [](std::string expression, std::optional<std::string> zone, std::optional<std::uint64_t> count) {
                return compute_next_cron_runs(expression, zone, count);
              });
  router.bind("get_flow_groups", [] { return get_flow_groups(); });
  router.bind("create_flow_group", [](std::string name) { return create_flow_group(name); });
  router.bind("rename_flow_group", [](std::string id, std::string name) { return rename_flow_group(id, name); });
  router.bind("delete_flow_group", [](std::string id) { return delete_flow_group(id); });
  router.bind("detect_agent_from_command", [](std::string command) { return detect_agent_from_command(command); });
  router.bind("schedule_chat_cli",
              [](std::string provider, std::string prompt) { return schedule_chat_cli(provider, prompt); });
  router.bind("get_long_running_schedule_ids", [] { return get_long_running_schedule_ids(); });
}

}  // namespace tessary::commands
