// The channel server's own tables, read for the channel panel: live agents with their newest task,
// message counts, and the marking and deleting of sessions whose heartbeat stopped. The tables may
// not exist (the server never ran): that is no error.
#include <string_view>

#include "commands/channel.hpp"
#include "common/log.hpp"
#include "db/connection.hpp"

namespace tessary::commands {
namespace {

// Heartbeats are compared as text, so the cutoff is built in the year-first "T...Z" layout, which
// sorts in time order only against values of the same layout.
constexpr std::string_view kMarkStale =
    "UPDATE agent_sessions SET status = 'disconnected' WHERE status = 'active' AND last_heartbeat < "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-30 seconds')";
// Takes only rows already marked disconnected, so kMarkStale has to run first: a session silent
// for six minutes is then marked and deleted in one pass, one silent for two minutes is only
// marked.
constexpr std::string_view kDeleteOldSessions =
    "DELETE FROM agent_sessions WHERE status = 'disconnected' AND last_heartbeat < "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-5 minutes')";
// Pending messages stay however old they are.
constexpr std::string_view kDeleteOldMessages =
    "DELETE FROM agent_messages WHERE status = 'delivered' AND created_at < datetime('now', '-24 hours')";
// Tests the heartbeat as well as the status, so a silent session drops out of the count before
// kMarkStale has reached it.
constexpr std::string_view kCountLive =
    "SELECT COUNT(*) FROM agent_sessions WHERE status = 'active' AND last_heartbeat > "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-30 seconds')";
constexpr std::string_view kCountPending = "SELECT COUNT(*) FROM agent_messages WHERE status = 'pending'";
constexpr std::string_view kCountDelivered = "SELECT COUNT(*) FROM agent_messages WHERE status = 'delivered'";
// The subquery picks the newest message to each session, whatever its status; LEFT JOIN keeps
// sessions without one, with NULL content and sender. read_agent reads these columns by position,
// so a change of order here must be made there too.
constexpr std::string_view kListLive =
    "SELECT s.name, s.role, s.role_description, s.pid, s.cwd, s.status, s.started_at, s.last_heartbeat, "
    "m.content, m.from_session FROM agent_sessions s "
    "LEFT JOIN agent_messages m ON m.id = (SELECT id FROM agent_messages WHERE to_session = s.name "
    "ORDER BY created_at DESC LIMIT 1) "
    "WHERE s.status = 'active' AND s.last_heartbeat > strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-30 seconds') "
    "ORDER BY s.started_at ASC";

bool is_missing_table(const std::string& error) { return error.find("no such table") != std::string::npos; }

// Runs a statement and answers how many rows it changed.
Result<std::int64_t> run_change(sqlite::Database& db, std::string_view sql) {
  // changes() reports on the connection's latest change, so it is read straight after the run,
  // before another statement can replace the number.
  auto statement = db.prepare(sql);
  if (!statement) return fail(statement.error());
  if (auto ran = statement->run(); !ran) return fail(ran.error());
  return db.changes();
}

Result<std::uint32_t> count(sqlite::Database& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return 0u;
  return static_cast<std::uint32_t>(statement->column_int(0));
}

// SQLite can store a value of another type than the column declares, so the type is checked row by
// row.
bool is_text(const sqlite::Statement& row, int column) {
  return sqlite3_column_type(row.handle(), column) == SQLITE_TEXT;
}

// A non-text value becomes nullopt just as NULL does, so a bad optional column does not cost the
// agent its row.
std::optional<std::string> text_or_null(const sqlite::Statement& row, int column) {
  return is_text(row, column) ? std::optional(row.column_text(column)) : std::nullopt;
}

// A row with a value of the wrong kind in a column the panel relies on is left out.
std::optional<ChannelAgent> read_agent(const sqlite::Statement& row) {
  const int pid_type = sqlite3_column_type(row.handle(), 3);
  const int cwd_type = sqlite3_column_type(row.handle(), 4);
  // NULL is accepted for pid and cwd alone: a NULL pid keeps the row, a pid held as text drops it.
  if (!is_text(row, 0) || !is_text(row, 1) || !is_text(row, 5) || !is_text(row, 6) || !is_text(row, 7) ||
      (pid_type != SQLITE_INTEGER && pid_type != SQLITE_NULL) || (cwd_type != SQLITE_TEXT && cwd_type != SQLITE_NULL))
    return std::nullopt;
  ChannelAgent agent;
  agent.name = row.column_text(0);
  agent.role = row.column_text(1);
  agent.role_description = text_or_null(row, 2);
  agent.pid = row.column_optional_int(3);
  agent.cwd = text_or_null(row, 4);
  agent.status = row.column_text(5);
  agent.started_at = row.column_text(6);
  agent.last_heartbeat = row.column_text(7);
  agent.current_task = text_or_null(row, 8);
  agent.current_task_from = text_or_null(row, 9);
  return agent;
}

}  // namespace

Result<ChannelStats> get_channel_stats() {
  auto db = db::lock_database();
  ChannelStats stats;
  auto live = count(*db, kCountLive);
  if (!live) {
    // Without the sessions table all three numbers stay 0.
    if (is_missing_table(live.error())) return stats;
    return fail(live.error());
  }
  stats.total_agents = *live;
  // Past this point errors count as 0, so a missing messages table still leaves total_agents
  // usable.
  stats.pending = count(*db, kCountPending).value_or(0);
  stats.delivered = count(*db, kCountDelivered).value_or(0);
  return stats;
}

// Listing also writes: stale sessions are marked and old ones deleted first. Those results are
// ignored because kListLive filters by heartbeat itself.
Result<std::vector<ChannelAgent>> get_channel_agents() {
  auto db = db::lock_database();
  (void)run_change(*db, kMarkStale);
  (void)run_change(*db, kDeleteOldSessions);
  auto statement = db->prepare(kListLive);
  if (!statement) {
    if (is_missing_table(statement.error())) return std::vector<ChannelAgent>();
    return fail(statement.error());
  }
  std::vector<ChannelAgent> agents;
  for (;;) {
    auto row = statement->step();
    // An error midway discards the agents gathered so far instead of returning a partial list.
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto agent = read_agent(*statement)) agents.push_back(std::move(*agent));
  }
  return agents;
}

void cleanup_stale_sessions() {
  auto db = db::lock_database();
  // A failed step is skipped without a log line, and the next ones still run.
  if (auto marked = run_change(*db, kMarkStale); marked && *marked > 0)
    spdlog::info("Marked {} stale channel sessions as disconnected", *marked);
  if (auto deleted = run_change(*db, kDeleteOldSessions); deleted && *deleted > 0)
    spdlog::info("Deleted {} old channel sessions", *deleted);
  if (auto deleted = run_change(*db, kDeleteOldMessages); deleted && *deleted > 0)
    spdlog::info("Cleaned up {} old channel messages", *deleted);
}

}  // namespace tessary::commands
