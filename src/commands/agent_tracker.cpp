// Binding of the agent session commands, the routing of a locator to the reader that made it,
// Claude Code's statistics file and the session names of the shared database.
#include "commands/agent_tracker.hpp"

#include <malloc.h>

#include <map>
#include <optional>
#include <string>

#include "agent_tracker/agent_readers.hpp"
#include "agent_tracker/aggregation.hpp"
#include "agent_tracker/claude_code.hpp"
#include "agent_tracker/codex_cli.hpp"
#include "agent_tracker/copilot_cli.hpp"
#include "agent_tracker/gemini_cli.hpp"
#include "agent_tracker/opencode.hpp"
#include "app/router.hpp"
#include "common/clock.hpp"
#include "common/file_text.hpp"
#include "agent_tracker/text.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace tessary::models {

// The session list, the largest reply of the tracker (tens of thousands of sessions), is measured
// before it is written, so that its text goes into one buffer of the right size: a buffer grown by
// doubling held up to three times the text at its last step, beside the records themselves. Only
// this file writes a list of sessions as reply text.
template <>
void append_json(std::string& out, const std::vector<agent_tracker::AgentSessionInfo>& sessions) {
  std::size_t bytes = sessions.size() + 1;  // the brackets and the commas
  std::string one;
  for (const auto& session : sessions) {
    one.clear();
    append_record(one, session);
    bytes += one.size();
  }
  out.reserve(out.size() + bytes);
  out.push_back('[');
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_record(out, sessions[i]);
  }
  out.push_back(']');
}

}  // namespace tessary::models

namespace tessary::commands {
namespace {

namespace fs = std::filesystem;
namespace tracker = agent_tracker;
namespace claude_code = agent_tracker::claude_code;
namespace codex_cli = agent_tracker::codex_cli;
namespace copilot_cli = agent_tracker::copilot_cli;
namespace gemini_cli = agent_tracker::gemini_cli;
namespace opencode = agent_tracker::opencode;
using tracker::AgentSessionDetail;
using tracker::AgentSessionInfo;
using tracker::EnrichedSessionDetail;
using Json = models::JsonValue;

constexpr std::uint64_t kLiveSessionSeconds = 120;

template <typename T>
Json as_json(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else {
    return tracker::to_json(value);
  }
}

template <typename T>
Json as_json(const std::optional<T>& value) {
  return value ? as_json(*value) : Json(nullptr);
}

Json as_json(const std::map<std::uint32_t, std::string>& paths) {
  Json out = Json::object();
  for (const auto& [pid, path] : paths) out[std::to_string(pid)] = path;
  return out;
}

template <typename T>
Result<Json> as_json(const Result<T>& result) {
  if (!result) return fail(result.error());
  return as_json(*result);
}

// Runs the work on the blocking pool and waits for it; work that ends by throwing, or is dropped
// before it ran, answers "Task join error: {}".
// The answer is the work's result in its JSON form.
template <typename Work>
Result<Json> run_blocking(app::Runtime& runtime, Work work) {
  try {
    return runtime.spawn_blocking([work = std::move(work)]() -> Result<Json> { return as_json(work()); }).get();
  } catch (const std::exception& error) {
    return fail(std::string("Task join error: ") + error.what());
  } catch (...) {
    return fail(std::string("Task join error: the task ended abnormally"));
  }
}

// The same for work whose result is a list of records the router can write itself: the reply
// text is then written straight from the records, so a list of thousands of sessions never
// exists as a JSON value of every field (which took twenty times the reply's size).
template <typename Work>
std::invoke_result_t<Work> run_blocking_records(app::Runtime& runtime, Work work) {
  try {
    return runtime.spawn_blocking(std::move(work)).get();
  } catch (const std::exception& error) {
    return fail(std::string("Task join error: ") + error.what());
  } catch (...) {
    return fail(std::string("Task join error: the task ended abnormally"));
  }
}

std::optional<std::string_view> rest_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool names_copilot_session(std::string_view locator) {
  return contains(locator, ".copilot/") && contains(locator, "session-state");
}

// A locator that names no other agent's session must be one of Claude Code's session logs.
Result<fs::path> claude_code_log(std::string_view locator) {
  return claude_code::resolve_session_locator(claude_code::default_base_path(), locator);
}

Result<AgentSessionDetail> claude_code_detail(std::string_view locator) {
  auto path = claude_code_log(locator);
  if (!path) return fail(path.error());
  auto detail = claude_code::parse_jsonl_file(*path);
  if (detail) detail->info.session_file = std::string(locator);
  return detail;
}

// The session folder of a Copilot CLI locator, checked by the Copilot CLI reader.
Result<fs::path> copilot_cli_session(std::string_view locator) {
  return copilot_cli::resolve_session_locator(copilot_cli::default_base_path(), locator);
}

Result<AgentSessionDetail> gemini_cli_detail(std::string_view locator) {
  const fs::path base = gemini_cli::default_base_path();
  auto path = gemini_cli::resolve_session_locator(base, locator);
  if (!path) return fail(path.error());
  return gemini_cli::parse_session_detail(base, *path);
}

// The thread of a locator naming a rollout file, looked up by the rollout path Codex CLI recorded.
Result<std::string> codex_thread_of_rollout(const fs::path& db, std::string_view locator) {
  return codex_cli::find_thread_by_rollout_path(db, locator);
}

EnrichedSessionDetail without_extras(AgentSessionDetail detail) {
  EnrichedSessionDetail out;
  out.info = std::move(detail.info);
  out.messages = std::move(detail.messages);
  return out;
}

Result<EnrichedSessionDetail> claude_code_enriched(std::string_view locator) {
  auto path = claude_code_log(locator);
  if (!path) return fail(path.error());
  auto detail = claude_code::parse_jsonl_file(*path);
  if (!detail) return fail(detail.error());
  detail->info.session_file = std::string(locator);
  const fs::path subagent_folder = path->has_parent_path() ? path->parent_path() / detail->info.id : fs::path();
  EnrichedSessionDetail out = without_extras(std::move(*detail));
  out.subagents = claude_code::parse_subagents(subagent_folder);
  out.tool_usage = claude_code::compute_tool_usage(*path);
  out.impact = claude_code::compute_impact(*path);
  out.timeline = claude_code::build_timeline(*path, out.subagents);
  return out;
}

Result<std::vector<AgentSessionInfo>> scan_agent_sessions(std::optional<std::string> agent_type,
                                                          std::optional<std::string> project_path,
                                                          std::optional<std::uint64_t> limit) {
  const std::optional<std::string_view> filter =
      project_path ? std::optional<std::string_view>(*project_path) : std::nullopt;
  const std::optional<std::size_t> count = limit ? std::optional<std::size_t>(*limit) : std::nullopt;
  const tracker::AgentReader* reader = agent_type ? tracker::find_agent_reader(*agent_type) : nullptr;
  if (reader == nullptr) return tracker::scan_all_agents(filter, count);
  const fs::path base = reader->base_path();
  if (!tracker::path_exists(base)) return std::vector<AgentSessionInfo>{};
  return reader->scan(base, filter, count);
}

Result<std::vector<tracker::AgentToolEvent>> session_timeline(std::string_view locator) {
  auto path = claude_code_log(locator);
  if (!path) return fail(path.error());
  return claude_code::parse_timeline(*path);
}

Result<std::vector<tracker::AgentToolEvent>> live_session_timeline(std::string_view agent_type,
                                                                   std::string_view working_directory) {
  if (agent_type != claude_code::kAgentType) return std::vector<tracker::AgentToolEvent>{};
  const fs::path base = claude_code::default_base_path();
  if (!tracker::path_exists(base)) return std::vector<tracker::AgentToolEvent>{};
  const auto log = claude_code::find_latest_session_by_cwd(base, working_directory);
  if (!log) return std::vector<tracker::AgentToolEvent>{};
  return claude_code::parse_timeline(*log);
}

std::vector<tracker::LiveSessionFile> live_session_files() {
  const fs::path base = claude_code::default_base_path();
  if (!tracker::path_exists(base)) return {};
  return claude_code::find_live_session_files(base, kLiveSessionSeconds);
}

Result<Json> read_stats_cache() {
  const fs::path base = claude_code::default_base_path();
  std::optional<fs::path> file;
  for (const char* name : {"statsig-cache.json", "stats-cache.json"}) {
    if (tracker::path_exists(base / name)) {
      file = base / name;
      break;
    }
  }
  if (!file) return fail(std::string("Stats cache file not found"));
  // A FIFO is refused and the size capped, so that the read ends.
  auto text = read_regular_file(*file, 64 << 20);
  if (!text) return fail("Failed to read stats cache: " + text.error());
  try {
    return Json::parse(*text);
  } catch (const Json::exception& error) {
    return fail(std::string("Failed to parse stats cache: ") + error.what());
  }
}

Result<std::map<std::string, std::string>> get_session_names() {
  auto db = db::lock_database();
  auto statement = db->prepare("SELECT session_id, name FROM session_names");
  if (!statement) return fail("Failed to query session_names: " + statement.error());
  auto row = statement->step();
  if (!row) return fail("Failed to read session_names: " + row.error());
  std::map<std::string, std::string> names;
  while (row && *row) {
    auto id = db::read_text(*statement, 0);
    auto name = db::read_text(*statement, 1);
    if (id && name) names.insert_or_assign(std::move(*id), std::move(*name));
    row = statement->step();  // a failing step ends the list with the names read so far
  }
  return names;
}

Status set_session_name(const std::string& session_id, const std::string& name) {
  const std::string trimmed(tracker::trim_unicode(name));
  auto db = db::lock_database();
  if (trimmed.empty()) {
    auto statement = db->prepare("DELETE FROM session_names WHERE session_id = ?1");
    if (!statement) return fail("Failed to delete session name: " + statement.error());
    statement->bind(1, session_id);
    if (auto done = statement->run(); !done) return fail("Failed to delete session name: " + done.error());
    return {};
  }
  auto statement = db->prepare(
      "INSERT INTO session_names (session_id, name, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(session_id) DO UPDATE SET name = excluded.name, updated_at = excluded.updated_at");
  if (!statement) return fail("Failed to set session name: " + statement.error());
  statement->bind(1, session_id).bind(2, trimmed).bind(3, now_ms());
  if (auto done = statement->run(); !done) return fail("Failed to set session name: " + done.error());
  return {};
}

}  // namespace

Result<AgentSessionDetail> get_agent_session_detail(std::string_view locator) {
  if (auto thread = rest_after(locator, codex_cli::kThreadLocatorPrefix)) {
    return codex_cli::parse_session_detail(codex_cli::default_base_path(), *thread);
  }
  if (auto session = rest_after(locator, opencode::kSessionLocatorPrefix)) {
    return opencode::parse_session_detail(opencode::default_base_path(), *session);
  }
  if (names_copilot_session(locator)) {
    auto folder = copilot_cli_session(locator);
    if (!folder) return fail(folder.error());
    return copilot_cli::parse_session_detail(*folder);
  }
  if (contains(locator, ".gemini/")) return gemini_cli_detail(locator);
  if (contains(locator, ".codex/")) {
    const fs::path base = codex_cli::default_base_path();
    if (const auto db = codex_cli::find_codex_db(base)) {
      auto thread = codex_thread_of_rollout(*db, locator);
      if (!thread) return fail(thread.error());
      return codex_cli::parse_session_detail(base, *thread);
    }
  }
  return claude_code_detail(locator);
}

Result<EnrichedSessionDetail> get_enriched_session_detail(std::string_view locator) {
  if (names_copilot_session(locator)) {
    auto folder = copilot_cli_session(locator);
    if (!folder) return fail(folder.error());
    return copilot_cli::enrich_session(*folder);
  }
  if (auto thread = rest_after(locator, codex_cli::kThreadLocatorPrefix)) {
    return codex_cli::enrich_session(codex_cli::default_base_path(), *thread);
  }
  if (contains(locator, ".codex/")) {
    const fs::path base = codex_cli::default_base_path();
    const auto db = codex_cli::find_codex_db(base);
    if (!db) return fail(std::string("Codex CLI DB not found"));
    auto thread = codex_thread_of_rollout(*db, locator);
    if (!thread) return fail(thread.error());
    return codex_cli::enrich_session(base, *thread);
  }
  if (contains(locator, ".gemini/")) {
    auto detail = gemini_cli_detail(locator);
    if (!detail) return fail(detail.error());
    return without_extras(std::move(*detail));
  }
  if (auto session = rest_after(locator, opencode::kSessionLocatorPrefix)) {
    auto detail = opencode::parse_session_detail(opencode::default_base_path(), *session);
    if (!detail) return fail(detail.error());
    return without_extras(std::move(*detail));
  }
  return claude_code_enriched(locator);
}

void bind_agent_tracker_commands(app::Router& router) {
  app::Runtime* runtime = &router.runtime();
  router.bind("scan_agent_sessions", [runtime](std::optional<std::string> agent_type,
                                               std::optional<std::string> project_path,
                                               std::optional<std::uint64_t> limit) {
    return run_blocking_records(*runtime, [=] {
      auto sessions = scan_agent_sessions(agent_type, project_path, limit);
      // What the readers freed (a database's page cache, row buffers) stays resident in the
      // allocator's heap, where the reply text, one large block, cannot reuse it: handed back
      // now, it does not count again beside the records and their text.
      malloc_trim(0);
      return sessions;
    });
  });
  router.bind("get_agent_session_detail", [runtime](std::string session_file) {
    return run_blocking(*runtime, [=] { return get_agent_session_detail(session_file); });
  });
  router.bind("get_enriched_session_detail", [runtime](std::string session_file) {
    return run_blocking(*runtime, [=] { return get_enriched_session_detail(session_file); });
  });
  router.bind("get_agent_usage_summary", [runtime](std::optional<std::uint32_t> since_days,
                                                   std::optional<std::string> project_path) {
    // Taken when the command arrives, so sinceDays 0 means "from this moment on".
    std::optional<std::int64_t> since;
    if (since_days) since = now_ms() - static_cast<std::int64_t>(*since_days) * 86'400'000;
    return run_blocking(*runtime, [=] {
      const std::optional<std::string_view> filter =
          project_path ? std::optional<std::string_view>(*project_path) : std::nullopt;
      return tracker::get_all_stats(filter, since);
    });
  });
  router.bind("get_tracked_projects", [] { return tracker::to_json(tracker::get_all_projects()); });
  router.bind("get_live_agent_cost", [runtime](std::string agent_type, std::string working_directory,
                                               std::optional<std::string> session_file) {
    return run_blocking(*runtime, [=] {
      const std::optional<std::string_view> file =
          session_file ? std::optional<std::string_view>(*session_file) : std::nullopt;
      return tracker::get_live_session_cost(agent_type, working_directory, file);
    });
  });
  router.bind("get_session_timeline", [runtime](std::string session_file) {
    return run_blocking(*runtime, [=] { return session_timeline(session_file); });
  });
  router.bind("get_live_session_timeline", [runtime](std::string agent_type, std::string working_directory) {
    return run_blocking(*runtime, [=] { return live_session_timeline(agent_type, working_directory); });
  });
  router.bind("get_live_session_files", [runtime] {
    return run_blocking(*runtime, [] { return live_session_files(); });
  });
  router.bind("map_pids_to_session_files", [runtime](std::vector<std::uint32_t> pids) {
    return run_blocking(*runtime, [pids = std::move(pids)] { return claude_code::map_pids_to_session_files(pids); });
  });
  router.bind("get_agent_stats_cache", [runtime] { return run_blocking_records(*runtime, [] { return read_stats_cache(); }); });
  router.bind("get_session_names", [] { return get_session_names(); });
  router.bind("set_session_name", [](std::string session_id, std::string name) {
    return set_session_name(session_id, name);
  });
}

}  // namespace tessary::commands
