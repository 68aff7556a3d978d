// Codex CLI threads from the state database: the listing, the projects, one thread's detail and
// its enrichment, and the lookup of a thread by its rollout file. Every call opens its own
// read-only connection and closes it before returning; rows of unexpected kinds are skipped.
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "agent_tracker/codex_cli.hpp"
#include "agent_tracker/codex_cli_rollout.hpp"
#include "agent_tracker/parallel.hpp"
#include "agent_tracker/pricing.hpp"
#include "agent_tracker/sqlite_columns.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "agent_tracker/text.hpp"
#include "common/sqlite.hpp"
#include "db/row_reader.hpp"

namespace tessary::agent_tracker::codex_cli {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSummaryChars = 120;
constexpr std::size_t kFirstPromptChars = 200;
// Stands in when no model is known, so that `price`, which dereferences the model name, has a
// value to work with.
constexpr std::string_view kUnknownModel = "unknown";

// The order is fixed by read_thread, which reads by position 0 to 9. The trailing comma leaves
// room for column 10, which thread_query appends.
constexpr std::string_view kThreadColumns =
    "SELECT id, title, cwd, tokens_used, created_at, updated_at, git_branch, cli_version, model_provider, "
    "rollout_path, ";

// One row of `threads`.
struct CodexThread {
  // The one field read as required; the others may be NULL in the table and then stay empty.
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> cwd;
  std::optional<std::int64_t> tokens_used;
  std::optional<std::int64_t> created_at;  // seconds
  std::optional<std::int64_t> updated_at;  // seconds
  std::optional<std::string> git_branch;
  std::optional<std::string> cli_version;
  std::optional<std::string> model_provider;
  std::optional<std::string> rollout_path;
  std::optional<std::string> first_user_message;
};

// The thread SELECT with `tail` after its columns; first_user_message only when the table has it.
std::string thread_query(sqlite::Database& db, std::string_view tail) {
  // Naming a column the table lacks would make the whole statement fail to prepare. Selecting NULL
  // in its place keeps column 10 present, so read_thread needs no second layout.
  const bool has_first_message = table_columns(db, "threads").contains("first_user_message");
  std::string sql(kThreadColumns);
  sql += has_first_message ? "first_user_message" : "NULL";
  sql += " FROM threads ";
  // The tail goes into the SQL unchanged, so it must be fixed text; values such as a thread id are
  // bound as parameters by the caller.
  sql += tail;
  return sql;
}

Result<CodexThread> read_thread(const sqlite::Statement& row) {
  CodexThread thread;
  // Reads one column into one field. The chain below stops at the first column that fails, and the
  // whole row is then refused instead of being returned half filled.
  auto take = [&](auto read, int column, auto& field) {
    auto value = read(row, column);
    if (!value) return Status(fail(value.error()));
    field = std::move(*value);
    return Status();
  };
  Status status = take(db::read_text, 0, thread.id);
  if (status) status = take(db::read_optional_text, 1, thread.title);
  if (status) status = take(db::read_optional_text, 2, thread.cwd);
  if (status) status = take(db::read_optional_int64, 3, thread.tokens_used);
  if (status) status = take(db::read_optional_int64, 4, thread.created_at);
  if (status) status = take(db::read_optional_int64, 5, thread.updated_at);
  if (status) status = take(db::read_optional_text, 6, thread.git_branch);
  if (status) status = take(db::read_optional_text, 7, thread.cli_version);
  if (status) status = take(db::read_optional_text, 8, thread.model_provider);
  if (status) status = take(db::read_optional_text, 9, thread.rollout_path);
  if (status) status = take(db::read_optional_text, 10, thread.first_user_message);
  if (!status) return fail(status.error());
  return thread;
}

// Trimmed, with every line feed turned into a space.
std::string one_line(std::string_view text) {
  // Trimming comes first, so line feeds at the ends vanish instead of turning into spaces:
  // "\nfix\nbug\n" becomes "fix bug".
  std::string out(trim_unicode(text));
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

std::optional<std::string> thread_summary(const CodexThread& thread) {
  // An empty first message counts as missing and gives way to the title. Both choices are members
  // of `thread`, so the reference binds to one of them without a copy.
  const std::optional<std::string>& source =
      thread.first_user_message && !thread.first_user_message->empty() ? thread.first_user_message : thread.title;
  if (!source || source->empty()) return std::nullopt;
  return truncate_chars(one_line(*source), kSummaryChars);
}

// There is no fallback to the title here: a title may serve as a summary but is not something the
// user is known to have typed.
std::optional<std::string> thread_first_prompt(const CodexThread& thread) {
  if (!thread.first_user_message || thread.first_user_message->empty()) return std::nullopt;
  return truncate_chars_marked(one_line(*thread.first_user_message), kFirstPromptChars, "...");
}

std::string project_name(const std::string& cwd) { return path_project_name(cwd); }

bool file_exists(const std::string& path, std::uint64_t* size = nullptr) {
  // Succeeds for anything at the path, directories included, and follows symbolic links. On
  // failure `size` keeps the caller's value.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (size != nullptr) *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

// The fields the listing and the detail fill alike.
AgentSessionInfo session_info(CodexThread& thread) {
  // Moves the working directory, version and branch out of `thread`, so callers must not use those
  // afterwards. The project name is derived from the directory before it is moved.
  AgentSessionInfo info;
  info.id = thread.id;
  info.agent_type = std::string(kAgentType);
  if (thread.cwd) info.project_name = project_name(*thread.cwd);
  info.session_file =
      thread.rollout_path ? *thread.rollout_path : std::string(kThreadLocatorPrefix) + thread.id;
  if (thread.created_at) info.started_at = seconds_to_ms(*thread.created_at);
  if (thread.updated_at) info.ended_at = seconds_to_ms(*thread.updated_at);
  info.summary = thread_summary(thread);
  info.first_prompt = thread_first_prompt(thread);
  info.project_path = std::move(thread.cwd);
  info.version = std::move(thread.cli_version);
  info.git_branch = std::move(thread.git_branch);
  return info;
}

// Call only once the model name and the three token totals are set: an empty model name would be
// dereferenced, and totals filled in later would not be reflected in the cost.
void price(AgentSessionInfo& info) {
  info.estimated_cost_usd = estimate_cost(*info.model_name, info.total_input_tokens, info.total_output_tokens,
                                          info.total_cache_read_tokens);
}

Result<sqlite::Database> open_state_db(const fs::path& path, std::string_view failure_prefix) {
  auto db = sqlite::Database::open_read_only(path);
  if (!db) return fail(std::string(failure_prefix) + db.error());
  return db;
}

// Runs a prepared statement's first step: a failure there is the query failing to start.
Result<bool> start(sqlite::Statement& statement, std::string_view failure_prefix) {
  auto row = statement.step();
  if (!row) return fail(std::string(failure_prefix) + row.error());
  return *row;
}

// Tokens and model of a listed thread from its rollout summary (none: no usable rollout).
void apply_rollout(AgentSessionInfo& info, const std::optional<std::int64_t>& tokens_used,
                   const std::optional<RolloutInfo>& rollout) {
  // A rollout with neither input nor output counts as having no usage, even if it names a model.
  // The row's own figure is then used.
  if (rollout && (rollout->input_tokens != 0 || rollout->output_tokens != 0)) {
    info.total_input_tokens = rollout->input_tokens;
    info.total_output_tokens = rollout->output_tokens;
    info.total_cache_read_tokens = rollout->cached_input_tokens;
  } else {
    // The row has a single number with no split, so all of it is booked and priced as input: 5000
    // gives 5000 input and 0 output. The floor at 0 keeps a negative value from becoming a huge
    // unsigned one.
    info.total_input_tokens = static_cast<std::uint64_t>(std::max<std::int64_t>(0, tokens_used.value_or(0)));
  }
  // Chosen apart from the tokens: a rollout without usage can still supply the model while the row
  // supplies the count.
  info.model_name = rollout && rollout->model ? *rollout->model : std::string(kUnknownModel);
  price(info);
}

// The threads in the query's order (newest created first), with the project filter applied.
Result<std::vector<CodexThread>> read_threads(const fs::path& db_path, std::optional<std::string_view> project_filter) {
  auto db = open_state_db(db_path, "Failed to open Codex CLI DB: ");
  if (!db) return fail(db.error());
  auto statement = db->prepare(thread_query(*db, "ORDER BY created_at DESC"));
  if (!statement) return fail("Failed to query threads: " + statement.error());
  // Failure on the first step is reported as an error; a later failure only shortens the list.
  auto has_row = start(*statement, "Failed to read threads: ");
  if (!has_row) return fail(has_row.error());
  std::vector<CodexThread> threads;
  for (bool row = *has_row; row;) {
    // A row that cannot be read is left out, and the walk goes on with the next.
    if (auto thread = read_thread(*statement); thread) {
      // A case-sensitive substring test: "/work/app" also lists "/work/app2". With a filter,
      // threads without a working directory are never listed, not even for an empty filter, which
      // matches every other thread.
      const bool listed = !project_filter || (thread->cwd && thread->cwd->find(*project_filter) != std::string::npos);
      if (listed) threads.push_back(std::move(*thread));
    }
    auto next = statement->step();
    row = next && *next;  // a failing step ends the walk with the threads read so far
  }
  return threads;
}

// What each rollout said, by path and file stamp: some 50,000 rollouts.
SummaryCache<std::optional<RolloutInfo>>& rollout_cache() {
  // The limit is 16777216, measured against the sizes handed to `store`.
  static SummaryCache<std::optional<RolloutInfo>> cache(16ULL << 20);
  // The comma expression registers the clearing function once, on the first call. That function
  // reaches the cache by calling rollout_cache again, so it must not run during registration: it
  // would re-enter the initialisation of `registered`, which C++ leaves undefined.
  static const bool registered = (register_summary_cache([] { rollout_cache().clear(); }), true);
  (void)registered;
  return cache;
}

}  // namespace

fs::path default_base_path() { return home_directory() / ".codex"; }

std::optional<fs::path> find_codex_db(const fs::path& base) {
  for (const char* name : {"state_6.sqlite", "state_5.sqlite"}) {
    const fs::path path = base / name;
    if (file_exists(path.string())) return path;
  }
  return std::nullopt;
}

std::optional<RolloutInfo> parse_rollout_tokens(const fs::path& rollout) {
  simdjson::dom::parser parser;
  std::uint64_t size = 0;
  detail::ReadOptions options;
  // If the file's size cannot be read, the default hint stays, and opening the file decides
  // whether there is an answer.
  if (file_exists(rollout.string(), &size)) options.size_hint = size;
  return detail::read_rollout_tokens(rollout, parser, options);
}

Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const fs::path& base,
                                                               std::optional<std::string_view> project_filter) {
  const auto db_path = find_codex_db(base);
  if (!db_path) return std::vector<AgentSessionInfo>{};
  auto listed = read_threads(*db_path, project_filter);
  if (!listed) return fail(listed.error());
  std::vector<CodexThread>& threads = *listed;

  // Rollouts unchanged since an earlier scan are answered from the cache; the others are read in
  // parallel, largest first. Answers keep the query's order. Only what the rollout says is cached:
  // the row's own fields (its rollout_path, tokens_used, ...) are taken afresh from the query.
  std::vector<std::size_t> jobs;
  std::vector<std::uint64_t> job_sizes;
  std::vector<FileStamp> job_stamps;
  // Indexed like `threads`. Entries stay empty for threads without a rollout path or whose file
  // gives no stamp, and apply_rollout then falls back to the row.
  std::vector<std::optional<RolloutInfo>> rollouts(threads.size());
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!threads[i].rollout_path) continue;
    // Taken before the file is read. If the rollout grows in the meantime, the answer is stored
    // under the older stamp, and the next scan finds a different one and reads the file again.
    const auto stamp = stamp_file(*threads[i].rollout_path);
    if (!stamp) continue;
    // Two optionals are nested here: the outer says whether the cache knows this file, the inner
    // is what the rollout said. A remembered "nothing usable" is therefore a hit too and saves
    // reading the file again.
    if (auto cached = rollout_cache().find(*threads[i].rollout_path, *stamp)) {
      rollouts[i] = std::move(*cached);
      continue;
    }
    // The three job lists grow together and share the job number, while `jobs` leads back to the
    // thread. With threads 0 to 3 and thread 1 answered from the cache, `jobs` is {0, 2, 3}, so
    // job 1 fills rollouts[2].
    jobs.push_back(i);
    job_sizes.push_back(stamp->size);
    job_stamps.push_back(*stamp);
  }
  // Each job writes only its own element of `rollouts`, and the vector is not resized meanwhile,
  // so no lock is needed. The parser is handed in because a simdjson parser must not be used by
  // two threads at once.
  run_in_parallel<simdjson::dom::parser>(job_sizes, [&](std::size_t job, simdjson::dom::parser& parser) {
    const std::size_t i = jobs[job];
    rollouts[i] = detail::read_rollout_tokens(*threads[i].rollout_path, parser, {.size_hint = job_sizes[job]});
  });
  // Storing waits until the parallel part is over and happens on the calling thread. Rollouts that
  // gave nothing are stored as well, charged only with the size of the empty optional.
  for (std::size_t job = 0; job < jobs.size(); ++job) {
    const std::size_t i = jobs[job];
    const std::size_t bytes = rollouts[i] ? sizeof(RolloutInfo) + (rollouts[i]->model ? rollouts[i]->model->size() : 0) : 0;
    rollout_cache().store(*threads[i].rollout_path, job_stamps[job], rollouts[i], sizeof(std::optional<RolloutInfo>) + bytes);
  }

  std::vector<AgentSessionInfo> sessions;
  sessions.reserve(threads.size());
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const auto tokens_used = threads[i].tokens_used;
    AgentSessionInfo info = session_info(threads[i]);
    apply_rollout(info, tokens_used, rollouts[i]);
    sessions.push_back(std::move(info));
  }
  return sessions;
}

Result<std::vector<TrackedProject>> get_tracked_projects_impl(const fs::path& base) {
  std::vector<TrackedProject> projects;
  const auto db_path = find_codex_db(base);
  if (!db_path) return projects;
  auto db = open_state_db(*db_path, "Failed to open Codex CLI DB: ");
  if (!db) return fail(db.error());
  // MAX skips NULLs, so `last_update` is NULL only for a directory none of whose threads has an
  // update time. SQLite sorts NULL below every number, which puts such directories last in
  // descending order.
  auto statement = db->prepare(
      "SELECT cwd, COUNT(*) as cnt, MAX(updated_at) as last_update FROM threads WHERE cwd IS NOT NULL "
      "GROUP BY cwd ORDER BY last_update DESC");
  if (!statement) return fail("Failed to query projects: " + statement.error());
  auto has_row = start(*statement, "Failed to read projects: ");
  if (!has_row) return fail(has_row.error());
  for (bool row = *has_row; row;) {
    auto cwd = db::read_text(*statement, 0);
    auto count = db::read_int64(*statement, 1);
    auto last_update = db::read_optional_int64(*statement, 2);
    // The count is checked against the 32-bit range before it is narrowed; a row outside it, or
    // with an unreadable column, is left out without ending the walk.
    if (cwd && count && last_update && *count >= 0 && *count <= std::numeric_limits<std::uint32_t>::max()) {
      TrackedProject project;
      project.name = project_name(*cwd);
      project.path = std::move(*cwd);
      project.session_count = static_cast<std::uint32_t>(*count);
      // The outer layer says whether the column could be read, the inner whether it held a value;
      // without one the project is still listed, with no last activity set.
      if (*last_update) project.last_activity = seconds_to_ms(**last_update);
      projects.push_back(std::move(project));
    }
    auto next = statement->step();
    row = next && *next;
  }
  return projects;
}

Result<AgentSessionDetail> parse_session_detail(const fs::path& base, std::string_view thread_id) {
  const auto db_path = find_codex_db(base);
  if (!db_path) return fail("Codex CLI database not found");
  // Declared outside the block so that it outlives the connection: statement and database are
  // closed at the block's end, before the possibly long read of the rollout begins.
  CodexThread thread;
  {
    auto db = open_state_db(*db_path, "Failed to open Codex CLI DB: ");
    if (!db) return fail(db.error());
    auto statement = db->prepare(thread_query(*db, "WHERE id = ?1"));
    if (!statement) return fail("Failed to query thread: " + statement.error());
    statement->bind(1, thread_id);
    // No matching row and a failed step both end up under the same "Thread not found" prefix, with
    // the cause after it.
    if (auto row = db::step_single_row(*statement); !row) return fail("Thread not found: " + row.error());
    auto read = read_thread(*statement);
    if (!read) return fail("Thread not found: " + read.error());
    thread = std::move(*read);
  }

  std::optional<detail::RolloutMessages> rollout;
  std::uint64_t size = 0;
  // A missing rollout is no error. The detail then has no messages, the unknown model and zero
  // tokens; unlike the listing, it does not fall back to the row's `tokens_used`.
  if (thread.rollout_path && file_exists(*thread.rollout_path, &size)) {
    simdjson::dom::parser parser;
    rollout = detail::read_rollout_messages(*thread.rollout_path, parser, {.size_hint = size});
  }

  AgentSessionDetail out;
  AgentSessionInfo& info = out.info;
  // Must come before the rollout's values are applied, because it replaces the whole record.
  info = session_info(thread);
  info.model_name = std::string(kUnknownModel);
  if (rollout) {
    if (rollout->model) info.model_name = rollout->model;
    info.total_input_tokens = rollout->input_tokens;
    info.total_output_tokens = rollout->output_tokens;
    info.total_cache_read_tokens = rollout->cache_read_tokens;
    // A prompt found in the rollout replaces the one from the row, which remains only when the
    // rollout has none. The summary is always the row's.
    if (rollout->first_prompt) info.first_prompt = std::move(rollout->first_prompt);
    info.last_prompt = std::move(rollout->last_prompt);
    out.messages = std::move(rollout->messages);
  }
  // Counted after the messages have been moved into `out`, and capped to fit 32 bits. Messages
  // made from token events are included.
  info.message_count = static_cast<std::uint32_t>(std::min<std::size_t>(out.messages.size(), UINT32_MAX));
  price(info);
  return out;
}

Result<EnrichedSessionDetail> enrich_session(const fs::path& base, std::string_view thread_id) {
  // The rollout is read here for its messages and once more below for the tool calls. A thread
  // that cannot be found fails at this point already.
  auto detail_result = parse_session_detail(base, thread_id);
  if (!detail_result) return fail(detail_result.error());
  EnrichedSessionDetail out;
  out.info = std::move(detail_result->info);
  out.messages = std::move(detail_result->messages);

  const auto db_path = find_codex_db(base);
  if (!db_path) return fail("Codex CLI database not found");
  std::optional<std::string> rollout_path;
  {
    auto db = open_state_db(*db_path, "Failed to open DB: ");
    if (!db) return fail(db.error());
    // Any failure here only means there is no rollout to count tools in.
    if (auto statement = db->prepare("SELECT rollout_path FROM threads WHERE id = ?1")) {
      statement->bind(1, thread_id);
      if (db::step_single_row(*statement)) {
        if (auto path = db::read_text(*statement, 0)) rollout_path = std::move(*path);
      }
    }
  }

  std::uint64_t size = 0;
  if (rollout_path && file_exists(*rollout_path, &size)) {
    simdjson::dom::parser parser;
    if (auto counts = detail::count_tool_calls(*rollout_path, parser, {.size_hint = size})) {
      for (auto& [name, count] : *counts) out.tool_usage.push_back({name, count});
      // The map delivers the tools in name order and the stable sort keeps that order among equal
      // counts: edit 2, list 5, read 2 becomes list, edit, read.
      std::stable_sort(out.tool_usage.begin(), out.tool_usage.end(),
                       [](const ToolUsageBreakdown& a, const ToolUsageBreakdown& b) { return a.count > b.count; });
    }
  }
  return out;
}

Result<std::string> find_thread_by_rollout_path(const fs::path& db_path, std::string_view rollout_path) {
  auto db = open_state_db(db_path, "Failed to open Codex CLI DB: ");
  if (!db) return fail(db.error());
  // The path is compared as text with what the table holds and nothing is normalised here, so
  // another spelling of the same file, such as one through a symbolic link, is not matched.
  auto statement = db->prepare("SELECT id FROM threads WHERE rollout_path = ?1");
  if (!statement) return fail("Failed to query: " + statement.error());
  statement->bind(1, rollout_path);
  if (auto row = db::step_single_row(*statement); !row) return fail("Thread not found: " + row.error());
  auto id = db::read_text(*statement, 0);
  if (!id) return fail("Thread not found: " + id.error());
  // The text is moved out of `id`, which is not used again, so the result takes it over without a
  // copy.
  return std::move(*id);
}

}  // namespace tessary::agent_tracker::codex_cli
