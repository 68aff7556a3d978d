// OpenCode sessions. Queries are built from probed table and column names, which are constants
// of this reader or names the probe found, never outside input; ids are bound as parameters.
// A time stored as an integer is read as that number (seconds below 10^10, else milliseconds).
#include "agent_tracker/opencode.hpp"

#include <sys/stat.h>

#include <charconv>
#include <initializer_list>

#include "agent_tracker/sqlite_columns.hpp"
#include "agent_tracker/text.hpp"
#include "db/row_reader.hpp"

namespace tessary::agent_tracker::opencode {
namespace {

namespace fs = std::filesystem;

// How long SQLite waits on a file locked by another process before a statement fails; five seconds
// here.
constexpr int kBusyTimeoutMs = 5000;
// The two units do not meet for plausible dates: read as seconds this bound lies in the year 2286,
// read as milliseconds in April 1970. So 1700000000 is taken as seconds and becomes 1700000000000,
// while 1700000000000 stays as it is. The bound itself counts as milliseconds.
constexpr std::int64_t kFirstMillisecondsValue = 10'000'000'000;

// The columns of the session and message queries, resolved against one table.
struct SessionColumns {
  std::string cost, input, output, created, updated;
};

SessionColumns resolve_session_columns(sqlite::Database& db, std::string_view table) {
  const auto columns = table_columns(db, table);
  // The braces fill the fields by position. All five are strings, so a call moved out of the order
  // of the declaration would still compile and swap two columns.
  return {resolve_column(columns, {"cost"}),
          resolve_column(columns, {"prompt_tokens", "input_tokens"}),
          resolve_column(columns, {"completion_tokens", "output_tokens"}),
          resolve_column(columns, {"created_at", "createdAt", "created_time"}),
          resolve_column(columns, {"updated_at", "updatedAt", "updated_time"})};
}

// The order of the selected columns is a contract with read_session_row, which reads them by
// index: 0 id, 1 title, 2 cost, 3 input, 4 output, 5 created, 6 updated. `tail` goes into the SQL
// as it is, so a value in it must be a placeholder such as ?1.
std::string session_query(const SessionColumns& c, std::string_view table, std::string_view tail) {
  return "SELECT id, title, " + c.cost + ", " + c.input + ", " + c.output + ", " + c.created + ", " + c.updated +
         " FROM " + std::string(table) + " " + std::string(tail);
}

Result<sqlite::Database> open_database(const fs::path& base) {
  auto db = sqlite::Database::open_read_only(base / "opencode.db");
  if (!db) return fail("Failed to open OpenCode DB: " + db.error());
  if (auto busy = db->set_busy_timeout(kBusyTimeoutMs); !busy) return fail("Failed to open OpenCode DB: " + busy.error());
  return db;
}

// The first of `names` that is a table of the file; nothing when none is. Reading the schema can
// fail (the file locked past the time-out, an I/O error): that is an error, not a missing table.
Result<std::optional<std::string_view>> find_table(sqlite::Database& db, std::initializer_list<std::string_view> names) {
  // Names are tried in the order given, so when the file holds several of them the earlier one
  // wins.
  for (auto name : names) {
    auto probe = db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name='" + std::string(name) + "'");
    if (!probe) return fail(probe.error());
    auto row = probe->step();
    if (!row) return fail(row.error());
    // The view refers to the characters the caller named, not to the row, so it outlives the probe
    // statement. Callers pass string literals.
    if (*row) return std::optional<std::string_view>(name);
  }
  // An outer success around an empty optional: the schema was read and holds none of the names.
  // Callers have to test both layers.
  return std::optional<std::string_view>();
}

// An empty column list stands for a missing table. With neither table present this still answers
// "messages"; the query built on it then fails to prepare and the callers return an empty result.
std::string_view message_table(sqlite::Database& db) {
  return table_columns(db, "message").empty() ? "messages" : "message";
}

std::optional<std::int64_t> time_from_number(std::int64_t value) {
  return value < kFirstMillisecondsValue ? seconds_to_ms(value) : value;
}

// A created or updated value: text, an integer, or null.
Result<std::optional<std::int64_t>> read_time(const sqlite::Statement& row, int column) {
  // The stored type is looked at before any value is fetched, since SQLite converts on fetching
  // and would turn a value of another type into the requested one.
  switch (sqlite3_column_type(row.handle(), column)) {
    case SQLITE_NULL:
      return std::optional<std::int64_t>();
    case SQLITE_INTEGER:
      return time_from_number(row.column_int(column));
    case SQLITE_TEXT:
      // Text that is no known date gives an empty time, not an error, so the row is still kept. A
      // real or a blob, below, fails the whole row.
      return parse_opencode_timestamp(row.column_text(column));
    default:
      return fail(db::column_type_error(row, column));
  }
}

// A token count: an integer (a negative one counts as 0) or null (0).
Result<std::uint64_t> read_tokens(const sqlite::Statement& row, int column) {
  auto value = db::read_optional_int64(row, column);
  if (!value) return fail(value.error());
  // The clamp has to come before the cast: -5 converted directly would become
  // 18446744073709551611.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, value->value_or(0)));
}

// What the session list keeps of a row while the query runs. The title is left out because the
// filter reads it from the statement itself.
struct SessionRow {
  std::string id;
  double cost = 0.0;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> updated;
};

// Has to match the position of `title` in session_query.
constexpr int kTitleColumn = 1;

// The title is text or null (anything else makes the row unreadable); only the filter reads it.
Result<SessionRow> read_session_row(const sqlite::Statement& row) {
  SessionRow out;
  auto id = db::read_text(row, 0);
  if (!id) return fail(id.error());
  out.id = std::move(*id);
  if (const int kind = sqlite3_column_type(row.handle(), kTitleColumn); kind != SQLITE_NULL && kind != SQLITE_TEXT) {
    return fail(db::column_type_error(row, kTitleColumn));
  }
  // A null cost keeps the default 0.0; a cost that cannot be read as a number makes the row fail.
  if (!row.is_null(2)) {
    auto cost = db::read_double(row, 2);
    if (!cost) return fail(cost.error());
    out.cost = *cost;
  }
  auto input = read_tokens(row, 3);
  if (!input) return fail(input.error());
  out.input = *input;
  auto output = read_tokens(row, 4);
  if (!output) return fail(output.error());
  out.output = *output;
  auto created = read_time(row, 5);
  if (!created) return fail(created.error());
  out.created = *created;
  auto updated = read_time(row, 6);
  if (!updated) return fail(updated.error());
  out.updated = *updated;
  return out;
}

// Whether the row's title (text, read in place) contains `part`; a null title contains nothing.
bool title_contains(const sqlite::Statement& row, std::string_view part) {
  // Checked first because sqlite3_column_text would convert a number to text and let it match.
  if (sqlite3_column_type(row.handle(), kTitleColumn) != SQLITE_TEXT) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), kTitleColumn));
  // The length is asked for after the text, the order SQLite advises, so it describes the text
  // just fetched. The view made from them lasts only until the statement steps again. An empty
  // `part` matches any text title.
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), kTitleColumn));
  return text != nullptr && std::string_view(text, bytes).find(part) != std::string_view::npos;
}

AgentSessionInfo session_info(SessionRow&& row, const SessionModels& models) {
  AgentSessionInfo info;
  info.agent_type = std::string(kAgentType);
  info.session_file.reserve(kSessionLocatorPrefix.size() + row.id.size());
  info.session_file.append(kSessionLocatorPrefix).append(row.id);
  const auto model = models.find(row.id);
  info.model_name = model ? std::string(*model) : std::string("unknown");
  // The id is moved out only after the locator and the model lookup above have used it; moved
  // earlier, both would see an empty id.
  info.id = std::move(row.id);
  info.total_input_tokens = row.input;
  info.total_output_tokens = row.output;
  info.estimated_cost_usd = row.cost;
  info.started_at = row.created;
  info.ended_at = row.updated;
  return info;
}

// Column indexes follow the SELECT in read_messages: role, model, input, output, created. One
// column of an unexpected type rejects the message.
Result<AgentMessageInfo> read_message_row(const sqlite::Statement& row) {
  AgentMessageInfo message;
  auto role = db::read_text(row, 0);
  if (!role) return fail(role.error());
  message.role = std::move(*role);
  auto model = db::read_optional_text(row, 1);
  if (!model) return fail(model.error());
  message.model = std::move(*model);
  auto input = read_tokens(row, 2);
  if (!input) return fail(input.error());
  message.input_tokens = *input;
  auto output = read_tokens(row, 3);
  if (!output) return fail(output.error());
  message.output_tokens = *output;
  auto created = read_time(row, 4);
  if (!created) return fail(created.error());
  message.timestamp = *created;
  return message;
}

// Returns what could be read instead of an error: a query that does not prepare gives an empty
// list.
std::vector<AgentMessageInfo> read_messages(sqlite::Database& db, std::string_view session_id) {
  std::vector<AgentMessageInfo> messages;
  const std::string_view table = message_table(db);
  // The message table goes through the same candidate names as the session table; its cost and
  // updated columns are resolved too but not used here.
  const auto columns = resolve_session_columns(db, table);
  auto statement = db.prepare("SELECT role, model, " + columns.input + ", " + columns.output + ", " +
                              columns.created + " FROM " + std::string(table) +
                              " WHERE session_id = ?1 ORDER BY rowid ASC");
  if (!statement) return messages;
  statement->bind(1, session_id);
  while (true) {
    auto row = statement->step();
    // A failed step and the end of the rows are treated alike: the messages read so far are
    // returned.
    if (!row || !*row) break;
    // A message that cannot be read is skipped and the rest still follow.
    if (auto message = read_message_row(*statement)) messages.push_back(std::move(*message));
  }
  return messages;
}

}  // namespace

fs::path default_base_path() { return home_directory() / ".local" / "share" / "opencode"; }

// Tries a whole number first, then RFC 3339, then a plain date and time taken as UTC. "1700000000"
// gives 1700000000000.
std::optional<std::int64_t> parse_opencode_timestamp(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  std::string_view digits = text;
  // The sign is removed only for the digit test; `text` keeps it, so a negative number is parsed
  // as negative.
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    // std::from_chars accepts a minus sign but not a plus.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size()) return time_from_number(number);
    text = *value;  // out of range: not a number, so it may still be a date
  }
  if (auto rfc3339 = parse_rfc3339_ms(text)) return rfc3339;
  return parse_utc_datetime_ms(text);
}

void SessionModels::add(std::string_view session_id, std::string_view model) {
  auto known = model_numbers_.find(model);
  if (known == model_numbers_.end()) {
    // The number is the count of models before this one is added, which is the index it gets on
    // the next line. Each distinct name is stored once, and entries refer to it by number.
    known = model_numbers_.emplace(std::string(model), static_cast<std::uint32_t>(models_.size())).first;
    models_.emplace_back(model);
  }
  const std::uint32_t number = known->second;
  // Has to run before slot_for, whose pointer into the table would not survive growing. It also
  // keeps the table at most half full, so every probe meets an empty slot and ends: 64 slots hold
  // 32 ids, and the next add doubles them. The first add finds no slots at all and makes the
  // table.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  std::uint32_t* slot = slot_for(session_id);
  if (*slot != 0) {
    // Slots hold an entry's index plus one, as 0 marks an empty slot. An id added again takes the
    // newer model.
    entries_[*slot - 1].model = number;
    return;
  }
  // The offset is the length of `ids_` before the id is appended on the next line; swapping the
  // two would point past the id.
  entries_.push_back({ids_.size(), static_cast<std::uint32_t>(session_id.size()), number});
  ids_.append(session_id);
  *slot = static_cast<std::uint32_t>(entries_.size());
}

std::optional<std::string_view> SessionModels::find(std::string_view session_id) const {
  // Without slots the mask below would wrap round to all ones and the probe would read outside the
  // table.
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  // Linear probing. The mask replaces a modulo because the size is a power of two, 64 doubled as
  // needed.
  for (std::size_t i = std::hash<std::string_view>{}(session_id) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) return std::nullopt;
    const Entry& entry = entries_[slot - 1];
    // A view into this object's own storage; session_info copies it at once.
    if (id_of(entry) == session_id) return std::string_view(models_[entry.model]);
  }
}

// The slot holding the id, else the empty slot where it goes; the table has an empty slot.
std::uint32_t* SessionModels::slot_for(std::string_view session_id) {
  // Needs a table that is not empty, which add() ensures by growing first.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(session_id) & mask;; i = (i + 1) & mask) {
    std::uint32_t& slot = slots_[i];
    if (slot == 0 || id_of(entries_[slot - 1]) == session_id) return &slot;
  }
}

void SessionModels::grow() {
  // Clears the old slots as well, so every entry is placed anew under the wider mask. The entries
  // and their ids stay where they are.
  slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t n = 0; n < entries_.size(); ++n) {
    // Ids among the entries are distinct, so the first empty slot will do and no comparison is
    // needed.
    std::size_t i = std::hash<std::string_view>{}(id_of(entries_[n])) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = n + 1;
  }
}

SessionModels get_session_models(sqlite::Database& db) {
  SessionModels models;
  // Grouping gives one row per session, and SQLite chooses which of the session's rows supplies
  // the model.
  auto statement = db.prepare("SELECT session_id, model FROM " + std::string(message_table(db)) +
                              " WHERE model IS NOT NULL AND model != '' GROUP BY session_id");
  // No models is not an error: each session is then shown with the model "unknown".
  if (!statement) return models;
  sqlite3_stmt* row = statement->handle();
  // The views point into SQLite's memory and end with the next step; add() copies both texts
  // before that.
  auto text_at = [&](int column) -> std::optional<std::string_view> {
    if (sqlite3_column_type(row, column) != SQLITE_TEXT) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    if (text == nullptr) return std::nullopt;
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
  };
  while (true) {
    auto step = statement->step();
    if (!step || !*step) break;
    const auto id = text_at(0);
    const auto model = text_at(1);
    if (id && model) models.add(*id, *model);
  }
  return models;
}

Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const fs::path& base,
                                                               std::optional<std::string_view> project_filter) {
  std::vector<AgentSessionInfo> sessions;
  struct stat info {};
  // No database file means no sessions, not a failure.
  if (::stat((base / "opencode.db").c_str(), &info) != 0) return sessions;
  auto db = open_database(base);
  if (!db) return fail(db.error());
  auto table = find_table(*db, {"session", "sessions"});
  if (!table) return fail("Failed to query sessions: " + table.error());
  if (!*table) return sessions;
  const auto columns = resolve_session_columns(*db, **table);
  auto statement = db->prepare(session_query(columns, **table, "ORDER BY rowid DESC"));
  if (!statement) return fail("Failed to query sessions: " + statement.error());
  auto first = statement->step();
  // Only a failure of this first step is reported; one at a later row ends the list with the rows
  // already read.
  if (!first) return fail("Failed to read sessions: " + first.error());
  // Read while the session query is open, so both see the same state of the file.
  const auto models = get_session_models(*db);
  // Rows are gathered first and the records built once their number is known: growing a vector
  // of full records moved each one several times.
  std::vector<SessionRow> rows;
  for (bool has_row = *first; has_row;) {
    if (auto row = read_session_row(*statement); row) {
      // The filter reads the title from the current row, so it has to run before the step below.
      if (!project_filter || title_contains(*statement, *project_filter)) rows.push_back(std::move(*row));
    }
    auto next = statement->step();
    has_row = next && *next;
  }
  sessions.reserve(rows.size());
  for (auto& row : rows) sessions.push_back(session_info(std::move(row), models));
  return sessions;
}

// Unlike the listing, a missing database is an error here, as the caller asked for one particular
// session.
Result<AgentSessionDetail> parse_session_detail(const fs::path& base, std::string_view session_id) {
  auto db = open_database(base);
  if (!db) return fail(db.error());
  auto found = find_table(*db, {"session"});
  // A failed lookup falls back to "sessions" just as a missing table does; any remaining trouble
  // shows up when the query is prepared.
  const std::string_view table = found && *found ? "session" : "sessions";
  auto statement = db->prepare(session_query(resolve_session_columns(*db, table), table, "WHERE id = ?1"));
  if (!statement) return fail("Session not found: " + statement.error());
  statement->bind(1, session_id);
  if (auto row = db::step_single_row(*statement); !row) return fail("Session not found: " + row.error());
  auto row = read_session_row(*statement);
  if (!row) return fail("Session not found: " + row.error());

  AgentSessionDetail out;
  out.messages = read_messages(*db, session_id);
  out.info = session_info(std::move(*row), get_session_models(*db));
  // Counts the messages that could be read, limited to 4294967295 before the cast so that a larger
  // size cannot wrap.
  out.info.message_count = static_cast<std::uint32_t>(std::min<std::size_t>(out.messages.size(), UINT32_MAX));
  return out;
}

}  // namespace tessary::agent_tracker::opencode
