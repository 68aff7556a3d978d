/*
 * Turns agent tool calls into SQL on the schedule tables and answers with JSON, every statement
 * filtered or stamped with the caller's owner except the one that clears chain links. Creating and
 * updating share a path: read the arguments, fill gaps from defaults or the stored row, settle the
 * flow group, compute the next run, write and commit. Helpers that write take the open database
 * and rely on their caller's transaction, so an error return before the commit undoes their work
 * too. The two reading tools skip rows they cannot interpret but fail when stepping the query
 * fails.
 */
#include "bin/mcp_server/schedule_tools.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "bin/mcp_server/schedule_rows.hpp"
#include "common/clock.hpp"
#include "common/cron_expression.hpp"
#include "common/ids.hpp"

namespace tessary::mcp {
namespace {

// Creation uses these defaults for absent arguments. The condition and idle timeouts also serve
// updates, where the stored column may be NULL.
constexpr std::int64_t kDefaultTimeoutSeconds = 300;
constexpr std::int64_t kDefaultRetryIntervalSeconds = 60;
constexpr std::int64_t kDefaultConditionTimeoutSeconds = 30;
constexpr std::int64_t kDefaultIdleTimeoutSeconds = 180;
constexpr double kDefaultLongRunMultiplier = 2.0;
constexpr std::int64_t kDefaultExecutionLimit = 20;
// Canvas positions for chain targets pulled into a new group: the schedule itself sits at 0, 0,
// its targets at x = 260 and 520, all at y = 160.
constexpr double kFlowTargetStepX = 260.0;
constexpr double kFlowTargetY = 160.0;

std::string missing(std::string_view field) { return "Missing required field: " + std::string(field); }

// An empty optional becomes JSON null, so the key stays in the reply and a client can tell "no
// value" from a field that was not reported.
Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json optional_json(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// The way back from a stored JSON field to a bindable value: a NULL column arrives here as JSON
// null and leaves as an empty optional, which is written as NULL again.
std::optional<std::string> optional_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// Parses the expression only to see whether it is valid, after conversion by to_cron7. The
// converted form is dropped; callers store the text as the agent gave it.
Status check_cron(const std::string& expression) {
  auto parsed = cron::CronExpression::parse(cron::to_cron7(expression));
  if (!parsed) return fail("Invalid cron expression: " + parsed.error());
  return {};
}

// A missing timezone is passed on as missing rather than replaced here. The view handed over
// points into the caller's string, which outlives the call.
std::optional<std::int64_t> next_run(const std::string& expression, const std::optional<std::string>& timezone) {
  if (timezone) return cron::compute_next_run(expression, std::string_view(*timezone));
  return cron::compute_next_run(expression, std::nullopt);
}

// The next run of an enabled schedule; none for a disabled one. Kept out of line: g++ 12 warns
// falsely about a conditionally built optional that is bound right after.
[[gnu::noinline]] std::optional<std::int64_t> next_run_when(bool enabled, const std::string& expression,
                                                            const std::optional<std::string>& timezone) {
  // Without a next run the column is written as NULL. Changing the cron expression of a disabled
  // schedule therefore leaves it without one, and toggle_schedule computes it when the schedule is
  // enabled again.
  if (!enabled) return std::nullopt;
  return next_run(expression, timezone);
}

// A clearable field: present under either key (null included) sets it to the first text value, or
// NULL; absent keeps what is stored.
std::optional<std::string> clearable(const ToolArguments& arguments, std::string_view camel, std::string_view snake,
                                     const Json& stored) {
  // Presence has to be tested apart from the value, since text() alone gives nothing both for null
  // and for an absent key. With "block-a" stored, a call without the key keeps "block-a", while an
  // explicit null returns an empty optional and clears the column.
  if (!arguments.has(camel, snake)) return optional_text(stored);
  return arguments.text(camel, snake);
}

// Makes a flow group "{name} Flow" and moves the ungrouped chain targets of this owner into it.
Result<std::string> auto_create_flow_group(sqlite::Database& db, const std::string& owner, const std::string& name,
                                           const std::optional<std::string>& on_success,
                                           const std::optional<std::string>& on_failure) {
  // The group's id is needed before any member row can name it, so the group is inserted first.
  // Callers must have a transaction open, or a failure further down would leave an empty group
  // behind.
  std::string group_id = new_id("flow-");
  auto insert = db.prepare("INSERT INTO schedule_flow_groups (id, name, owner_id, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return fail(insert.error());
  if (auto done = insert->bind_all(group_id, name + " Flow", owner, now_ms()).run(); !done) return fail(done.error());

  std::vector<std::string> targets;
  for (const auto& target : {on_success, on_failure}) {
    // A schedule may name the same target for success and failure; it is listed once. Success
    // comes first, so that target takes the nearer position when the two differ.
    if (target && std::find(targets.begin(), targets.end(), *target) == targets.end()) targets.push_back(*target);
  }
  // A target that is already in a group, or belongs to another owner, matches no row and stays
  // where it is; that is not an error.
  auto place = db.prepare(
      "UPDATE scheduled_commands SET flow_group_id=?1, flow_x=?2, flow_y=?3 "
      "WHERE id=?4 AND owner_id=?5 AND flow_group_id IS NULL");
  if (!place) return fail(place.error());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // SQLite refuses new bindings on a statement that was stepped and not reset, so each round
    // starts with a reset. On the fresh statement of the first round it changes nothing.
    place->reset();
    // The position follows the place in the list, not the number of rows moved: if the first
    // target was already grouped, the second still goes to x = 520.
    auto x = kFlowTargetStepX * static_cast<double>(i + 1);
    if (auto done = place->bind_all(group_id, x, kFlowTargetY, targets[i], owner).run(); !done) {
      return fail(done.error());
    }
  }
  return group_id;
}

// Fails both when no row matches and when the row has a column of an unexpected type, so a caller
// that gets a value can rely on the full schedule object. A schedule of another owner looks
// exactly like a missing one.
Result<Json> read_schedule(sqlite::Database& db, const std::string& id, const std::string& owner) {
  auto select = db.prepare("SELECT " + std::string(kScheduleColumns) +
                           " FROM scheduled_commands WHERE id = ?1 AND owner_id = ?2");
  if (!select) return fail(select.error());
  select->bind_all(id, owner);
  auto row = select->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("Query returned no rows");
  return schedule_from_row(*select);
}

}  // namespace

Status list_schedules(ToolContext context, const ToolArguments&, std::string& out) {
  // Newest first, schedules of the same creation time in the table's order (what ORDER BY
  // created_at DESC gives). The table is read backwards, which usually yields that order already;
  // sorting in the engine would copy every row once more.
  static const std::string query = "SELECT " + std::string(kScheduleColumns) +
                                   ", rowid FROM scheduled_commands WHERE owner_id = ?1 ORDER BY rowid DESC";
  // Positions counted from 0 in the query above: created_at is the 16th name in kScheduleColumns,
  // and rowid follows its 31 columns. A change to that list must be carried over here, or the
  // order is decided by the wrong columns.
  constexpr int kCreatedAtColumn = 15;
  constexpr int kRowidColumn = 31;
  auto select = context.db.prepare_cached(query);
  if (!select) return fail(select.error());
  select->bind(1, context.owner);

  // Where one accepted row's text lies, with its sort keys. Offsets are kept instead of pointers
  // because `out` may reallocate as it grows.
  struct Listed {
    std::int64_t created_at;
    std::int64_t rowid;
    std::size_t begin;  // of its text in `out`
    std::size_t end;
  };
  // Ties on created_at go to the lower rowid. As rowids are unique, no two rows compare equal, so
  // std::sort gives one fixed result although it is not stable.
  auto comes_before = [](const Listed& a, const Listed& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.rowid < b.rowid;
  };
  std::vector<Listed> listed;
  bool in_order = true;
  out += '[';
  const std::size_t items_start = out.size();
  while (true) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // A row the application wrote in a shape we cannot read is left out rather than failing the list.
    std::size_t mark = out.size();
    // The separator is written before the row is known to be readable, which is why the mark is
    // taken ahead of it. The comma depends on accepted rows, not rows read: if the first row is
    // rejected, the second still starts without one. The line break is a backslash and an n, as
    // the text is already escaped.
    out += listed.empty() ? "\\n  " : ",\\n  ";
    const std::size_t begin = out.size();
    // A rejected row has added nothing itself, so cutting back to the mark removes just its
    // separator.
    if (!append_listed_schedule(out, *select)) {
      out.resize(mark);
      continue;
    }
    Listed item{select->column_int(kCreatedAtColumn), select->column_int(kRowidColumn), begin, out.size()};
    // Comparing neighbours is enough to prove the whole list sorted. Rows come with falling
    // rowids, so two created at the same time, say rowids 9 and 8, arrive in the wrong order and
    // trigger the sort below.
    if (!listed.empty() && !comes_before(listed.back(), item)) in_order = false;
    listed.push_back(item);
  }
  // Reorders the finished text instead of reading the rows again. The items are copied to the
  // scratch buffer, `out` is cut back to just after the bracket, and the pieces are appended in
  // sorted order.
  if (!in_order) {
    std::string& items = context.scratch;
    items.assign(out, items_start);
    std::sort(listed.begin(), listed.end(), comes_before);
    out.resize(items_start);
    for (const Listed& item : listed) {
      // The recorded ranges leave out separators, so these are written anew; whichever item now
      // comes first goes without a comma.
      out += out.size() == items_start ? "\\n  " : ",\\n  ";
      // Offsets were taken in `out`, while the copy starts at items_start. With items_start = 11,
      // the first item begins at 15, after its four-character separator, and is found at 4 in the
      // copy.
      out.append(items, item.begin - items_start, item.end - item.begin);
    }
  }
  // With no accepted row the result is a plain "[]", even if the table had rows that were all
  // rejected.
  out += listed.empty() ? "]" : "\\n]";
  return {};
}

// Required fields and the cron expression are checked before the transaction begins, so a bad call
// returns without taking the database's write lock.
Result<Json> create_schedule(ToolContext context, const ToolArguments& arguments) {
  auto name = arguments.text("name");
  if (!name) return fail(missing("name"));
  auto command = arguments.text("command");
  if (!command) return fail(missing("command"));
  auto cron_text = arguments.text("cronExpression", "cron_expression");
  if (!cron_text) return fail(missing("cronExpression"));
  if (auto valid = check_cron(*cron_text); !valid) return fail(valid.error());

  std::string id = new_id("sched-");
  std::int64_t now = now_ms();
  // The tilde is stored as it stands; nothing here expands it to a directory.
  auto working_directory = arguments.text("workingDirectory", "working_directory").value_or("~");
  auto timeout_seconds = arguments.integer("timeoutSeconds", "timeout_seconds").value_or(kDefaultTimeoutSeconds);
  auto require_confirm = arguments.boolean("requireConfirm", "require_confirm").value_or(false);
  auto env_vars = arguments.text("envVars", "env_vars");
  auto retry_count = arguments.integer32("retryCount", "retry_count").value_or(0);
  auto retry_interval =
      arguments.integer("retryIntervalSeconds", "retry_interval_seconds").value_or(kDefaultRetryIntervalSeconds);
  auto notify_on_success = arguments.boolean("notifyOnSuccess", "notify_on_success").value_or(false);
  auto notify_on_failure = arguments.boolean("notifyOnFailure", "notify_on_failure").value_or(true);
  auto snippet_id = arguments.text("snippetId", "snippet_id");
  // A new schedule always gets a timezone written out, by default that of this system, so its row
  // does not depend on a later change of the system setting. Only an update can set the column to
  // NULL.
  auto timezone = arguments.text("timezone").value_or(cron::system_timezone());
  auto on_success = arguments.text("onSuccessScheduleId", "on_success_schedule_id");
  auto on_failure = arguments.text("onFailureScheduleId", "on_failure_schedule_id");
  auto condition_command = arguments.text("conditionCommand", "condition_command");
  auto condition_timeout = arguments.integer("conditionTimeoutSeconds", "condition_timeout_seconds")
                               .value_or(kDefaultConditionTimeoutSeconds);
  auto timeout_mode = arguments.text("timeoutMode", "timeout_mode").value_or("total");
  auto idle_timeout =
      arguments.integer("idleTimeoutSeconds", "idle_timeout_seconds").value_or(kDefaultIdleTimeoutSeconds);
  auto long_run_multiplier =
      arguments.number("longRunMultiplier", "long_run_multiplier").value_or(kDefaultLongRunMultiplier);
  auto next_run_at = next_run(*cron_text, timezone);

  auto transaction = sqlite::Transaction::begin(context.db);
  if (!transaction) return fail(transaction.error());
  std::optional<std::string> flow_group_id;
  // Chain links are what call for a group; without any, flow_group_id stays empty and is stored as
  // NULL. The group and its moved targets belong to the same transaction as the schedule's own
  // row.
  if (on_success || on_failure) {
    auto group = auto_create_flow_group(context.db, context.owner, *name, on_success, on_failure);
    if (!group) return fail(group.error());
    flow_group_id = std::move(*group);
  }
  // The 29 columns take 26 parameters: is_enabled is fixed at 1 and both flow coordinates at 0.0.
  // last_run_at and last_status are left out, as the schedule has not run.
  auto insert = context.db.prepare(
      "INSERT INTO scheduled_commands (id, name, command, snippet_id, working_directory, cron_expression, "
      "is_enabled, timeout_seconds, require_confirm, env_vars, retry_count, retry_interval_seconds, "
      "notify_on_success, notify_on_failure, owner_id, created_at, updated_at, next_run_at, timezone, "
      "on_success_schedule_id, on_failure_schedule_id, condition_command, condition_timeout_seconds, "
      "flow_group_id, flow_x, flow_y, timeout_mode, idle_timeout_seconds, long_run_multiplier) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
      "?21, ?22, ?23, 0.0, 0.0, ?24, ?25, ?26)");
  if (!insert) return fail(insert.error());
  // Values go by position and must follow the numbering above. `now` appears twice, so created_at
  // and updated_at start out equal.
  insert->bind_all(id, *name, *command, snippet_id, working_directory, *cron_text, timeout_seconds, require_confirm,
                   env_vars, retry_count, retry_interval, notify_on_success, notify_on_failure, context.owner, now, now,
                   next_run_at, timezone, on_success, on_failure, condition_command, condition_timeout, flow_group_id,
                   timeout_mode, idle_timeout, long_run_multiplier);
  if (auto done = insert->run(); !done) return fail(done.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());

  return Json{{"id", id},
              {"name", *name},
              {"command", *command},
              {"cronExpression", *cron_text},
              {"workingDirectory", working_directory},
              {"isEnabled", true},
              {"nextRunAt", optional_json(next_run_at)},
              {"timezone", timezone},
              {"flowGroupId", optional_json(flow_group_id)},
              {"message", "Schedule '" + *name + "' created successfully"}};
}

// Merges the arguments into the stored row and writes nearly all of it back, including fields the
// agent did not mention.
Result<Json> update_schedule(ToolContext context, const ToolArguments& arguments) {
  auto id = arguments.text("id");
  if (!id) return fail(missing("id"));

  // Begun before the read: every unmentioned field is written back as read, so a change made by
  // the application between read and write would otherwise be undone.
  auto transaction = sqlite::Transaction::begin(context.db);
  if (!transaction) return fail(transaction.error());
  auto stored = read_schedule(context.db, *id, context.owner);
  if (!stored) return fail("Schedule not found: " + stored.error());
  const Json& old = *stored;

  // Fields merged with value_or cannot be cleared: an argument that gives no value keeps the
  // stored one. Those that may become NULL go through clearable instead.
  auto name = arguments.text("name").value_or(old["name"].get<std::string>());
  auto command = arguments.text("command").value_or(old["command"].get<std::string>());
  auto cron_text =
      arguments.text("cronExpression", "cron_expression").value_or(old["cronExpression"].get<std::string>());
  auto working_directory =
      arguments.text("workingDirectory", "working_directory").value_or(old["workingDirectory"].get<std::string>());
  auto timeout_seconds =
      arguments.integer("timeoutSeconds", "timeout_seconds").value_or(old["timeoutSeconds"].get<std::int64_t>());
  auto require_confirm =
      arguments.boolean("requireConfirm", "require_confirm").value_or(old["requireConfirm"].get<bool>());
  auto env_vars = clearable(arguments, "envVars", "env_vars", old["envVars"]);
  auto retry_count = arguments.integer32("retryCount", "retry_count").value_or(old["retryCount"].get<std::int32_t>());
  auto retry_interval = arguments.integer("retryIntervalSeconds", "retry_interval_seconds")
                            .value_or(old["retryIntervalSeconds"].get<std::int64_t>());
  auto notify_on_success =
      arguments.boolean("notifyOnSuccess", "notify_on_success").value_or(old["notifyOnSuccess"].get<bool>());
  auto notify_on_failure =
      arguments.boolean("notifyOnFailure", "notify_on_failure").value_or(old["notifyOnFailure"].get<bool>());
  auto snippet_id = clearable(arguments, "snippetId", "snippet_id", old["snippetId"]);
  // The same rule as clearable, written out because this key has a single spelling.
  auto timezone = arguments.has("timezone") ? arguments.text("timezone") : optional_text(old["timezone"]);
  auto on_success = clearable(arguments, "onSuccessScheduleId", "on_success_schedule_id", old["onSuccessScheduleId"]);
  auto on_failure = clearable(arguments, "onFailureScheduleId", "on_failure_schedule_id", old["onFailureScheduleId"]);
  auto condition_command = clearable(arguments, "conditionCommand", "condition_command", old["conditionCommand"]);
  auto condition_timeout = arguments.integer("conditionTimeoutSeconds", "condition_timeout_seconds");
  // The column may be NULL, which an update does not preserve: with no argument and NULL stored,
  // 30 is written to the row.
  if (!condition_timeout) {
    const Json& value = old["conditionTimeoutSeconds"];
    condition_timeout = value.is_null() ? kDefaultConditionTimeoutSeconds : value.get<std::int64_t>();
  }
  auto timeout_mode = arguments.text("timeoutMode", "timeout_mode").value_or(old["timeoutMode"].get<std::string>());
  auto idle_timeout = arguments.integer("idleTimeoutSeconds", "idle_timeout_seconds");
  // Handled like the condition timeout, with 180 taking the place of a stored NULL.
  if (!idle_timeout) {
    const Json& value = old["idleTimeoutSeconds"];
    idle_timeout = value.is_null() ? kDefaultIdleTimeoutSeconds : value.get<std::int64_t>();
  }
  auto long_run_multiplier =
      arguments.number("longRunMultiplier", "long_run_multiplier").value_or(old["longRunMultiplier"].get<double>());

  // Only a changed expression is checked, so an agent can still rename a schedule whose stored
  // expression the parser would refuse.
  if (cron_text != old["cronExpression"].get<std::string>()) {
    if (auto valid = check_cron(cron_text); !valid) return fail(valid.error());
  }

  // The flow group follows the chain links: a schedule without links leaves its group, one that
  // gains links while ungrouped gets a group of its own.
  auto flow_group_id = optional_text(old["flowGroupId"]);
  double flow_x = old["flowX"].get<double>();
  double flow_y = old["flowY"].get<double>();
  // Judged on the merged links, not on the arguments alone. When grouping and links already agree,
  // group and position stay as stored; in particular, a new target added to a grouped schedule is
  // not moved into its group.
  bool has_links = on_success.has_value() || on_failure.has_value();
  if (flow_group_id && !has_links) {
    flow_group_id.reset();
    flow_x = 0.0;
    flow_y = 0.0;
  } else if (!flow_group_id && has_links) {
    // Uses the merged name, so a rename in the same call also names the new group.
    auto group = auto_create_flow_group(context.db, context.owner, name, on_success, on_failure);
    if (!group) return fail(group.error());
    flow_group_id = std::move(*group);
    flow_x = 0.0;
    flow_y = 0.0;
  }

  bool enabled = old["isEnabled"].get<bool>();
  // Recomputed on every update, because both the expression and the timezone feed into it and
  // either may have changed.
  auto next_run_at = next_run_when(enabled, cron_text, timezone);

  // is_enabled is deliberately absent from the list, as are created_at, last_run_at and
  // last_status: switching a schedule on or off is left to toggle_schedule.
  auto update = context.db.prepare(
      "UPDATE scheduled_commands SET name = ?1, command = ?2, snippet_id = ?3, working_directory = ?4, "
      "cron_expression = ?5, timeout_seconds = ?6, require_confirm = ?7, env_vars = ?8, retry_count = ?9, "
      "retry_interval_seconds = ?10, notify_on_success = ?11, notify_on_failure = ?12, updated_at = ?13, "
      "next_run_at = ?14, timezone = ?15, on_success_schedule_id = ?16, on_failure_schedule_id = ?17, "
      "condition_command = ?18, condition_timeout_seconds = ?19, flow_group_id = ?20, flow_x = ?21, flow_y = ?22, "
      "timeout_mode = ?23, idle_timeout_seconds = ?24, long_run_multiplier = ?25 WHERE id = ?26 AND owner_id = ?27");
  if (!update) return fail(update.error());
  update->bind_all(name, command, snippet_id, working_directory, cron_text, timeout_seconds, require_confirm, env_vars,
                   retry_count, retry_interval, notify_on_success, notify_on_failure, now_ms(), next_run_at, timezone,
                   on_success, on_failure, condition_command, *condition_timeout, flow_group_id, flow_x, flow_y,
                   timeout_mode, *idle_timeout, long_run_multiplier, *id, context.owner);
  if (auto done = update->run(); !done) return fail(done.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());

  return Json{{"id", *id},
              {"name", name},
              {"command", command},
              {"cronExpression", cron_text},
              {"isEnabled", enabled},
              {"nextRunAt", optional_json(next_run_at)},
              {"timezone", optional_json(timezone)},
              {"flowGroupId", optional_json(flow_group_id)},
              {"message", "Schedule '" + name + "' updated successfully"}};
}

// Removes the row and then clears the links that pointed to it, both under one commit, so no
// reader sees a link to a schedule already gone.
Result<Json> delete_schedule(ToolContext context, const ToolArguments& arguments) {
  auto id = arguments.text("id");
  if (!id) return fail(missing("id"));

  auto transaction = sqlite::Transaction::begin(context.db);
  if (!transaction) return fail(transaction.error());
  auto remove = context.db.prepare("DELETE FROM scheduled_commands WHERE id = ?1 AND owner_id = ?2");
  if (!remove) return fail(remove.error());
  if (auto done = remove->bind_all(*id, context.owner).run(); !done) return fail(done.error());
  // changes() reports on the latest completed write, so it must be read before the link updates
  // below. Zero means that the id is unknown or belongs to another owner.
  if (context.db.changes() == 0) return fail("Schedule '" + *id + "' not found");
  // A chain link to a schedule that no longer exists would only fail later in the application.
  for (const char* column : {"on_success_schedule_id", "on_failure_schedule_id"}) {
    // SQL cannot take a column name as a parameter, so it is joined into the text; it comes only
    // from the two literals of the loop. A schedule that names the deleted one in both columns is
    // updated once for each.
    auto unlink = context.db.prepare(std::string("UPDATE scheduled_commands SET ") + column +
                                     " = NULL, updated_at = ?1 WHERE " + column + " = ?2");
    if (!unlink) return fail(unlink.error());
    if (auto done = unlink->bind_all(now_ms(), *id).run(); !done) return fail(done.error());
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return Json{{"message", "Schedule '" + *id + "' deleted"}};
}

// Reads the current state and writes its opposite within one transaction, so two toggles at the
// same time cannot both start from the same value.
Result<Json> toggle_schedule(ToolContext context, const ToolArguments& arguments) {
  auto id = arguments.text("id");
  if (!id) return fail(missing("id"));

  auto transaction = sqlite::Transaction::begin(context.db);
  if (!transaction) return fail(transaction.error());
  auto select = context.db.prepare(
      "SELECT is_enabled, cron_expression, timezone FROM scheduled_commands WHERE id = ?1 AND owner_id = ?2");
  if (!select) return fail("Schedule not found: " + select.error());
  select->bind_all(*id, context.owner);
  auto row = select->step();
  if (!row) return fail("Schedule not found: " + row.error());
  if (!*row) return fail("Schedule not found: Query returned no rows");
  // The flag and the expression must be present, for a NULL flag has no opposite to switch to. The
  // timezone may be NULL and is read as an optional.
  if (select->is_null(0) || select->is_null(1)) return fail("Schedule not found: Invalid column type Null");
  // Zero switches to enabled; any other stored value counts as enabled and switches to disabled.
  bool enable = select->column_int(0) == 0;
  std::string cron_text = select->column_text(1);
  auto timezone = select->column_optional_text(2);
  // Lets go of the SELECT, which was stepped but not run to its end, before the row is written.
  // The three values must be taken out ahead of this line.
  select = {};

  auto next_run_at = next_run_when(enable, cron_text, timezone);
  auto update = context.db.prepare(
      "UPDATE scheduled_commands SET is_enabled = ?1, updated_at = ?2, next_run_at = ?3 WHERE id = ?4 AND owner_id = "
      "?5");
  if (!update) return fail(update.error());
  if (auto done = update->bind_all(enable ? 1 : 0, now_ms(), next_run_at, *id, context.owner).run(); !done) {
    return fail(done.error());
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return Json{{"id", *id},
              {"isEnabled", enable},
              {"nextRunAt", optional_json(next_run_at)},
              {"message", "Schedule " + *id + (enable ? " enabled" : " disabled")}};
}

// An unknown schedule, or one of another owner, gives an empty array and not an error: the join on
// the owner simply finds no rows.
Result<Json> get_executions(ToolContext context, const ToolArguments& arguments) {
  auto schedule_id = arguments.text("scheduleId", "schedule_id");
  if (!schedule_id) return fail(missing("scheduleId"));
  // The limit goes to the statement as given: a negative LIMIT is every row, 0 none.
  auto limit = arguments.integer("limit").value_or(kDefaultExecutionLimit);

  // kExecutionColumns carries the prefix "e.", so the executions table must keep that alias here.
  auto select = context.db.prepare("SELECT " + std::string(kExecutionColumns) +
                                   " FROM schedule_executions e JOIN scheduled_commands s ON s.id = e.schedule_id"
                                   " WHERE e.schedule_id = ?1 AND s.owner_id = ?2 ORDER BY e.started_at DESC LIMIT ?3");
  if (!select) return fail(select.error());
  select->bind_all(*schedule_id, context.owner, limit);
  Json executions = Json::array();
  while (true) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // An unreadable row is dropped after the LIMIT has counted it, so the reply can be shorter
    // than asked: with a limit of 20 and two such rows among them, 18 are returned.
    if (auto execution = execution_from_row(*select)) executions.push_back(std::move(*execution));
  }
  return executions;
}

}  // namespace tessary::mcp
