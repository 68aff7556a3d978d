/*
 * Runs SQL through the SQLite C API and turns its return codes into Result and Status values. A
 * connection hands out statements that are either owned by the caller or borrowed from a
 * per-connection cache; a flag in the cache entry, shared with the borrowing Statement, tells
 * whether it is taken. Values are bound first, a failed bind being remembered until step() reports
 * it, and columns are read after step() has returned true. Transactions send their BEGIN, COMMIT
 * and ROLLBACK through the same cache.
 */
#include "common/sqlite.hpp"

#include "common/sqlite_errors.hpp"

#include <string>
#include <unordered_map>

namespace tessary::sqlite {

// Compiled statements kept by their text. Nodes of the map never move, so a Statement can hold
// the address of its entry's flag.
struct StatementCache {
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> kept;
};

// Frees only the map: Database::close() has to finalize the statements in it before.
void StatementCacheDeleter::operator()(StatementCache* cache) const { delete cache; }

Database::~Database() { close(); }

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

void Database::close() {
  if (cache_) {
    // Kept statements go first, since sqlite3_close_v2 leaves a connection half open until its
    // last statement is finalized.
    for (auto& [text, kept] : cache_->kept) sqlite3_finalize(kept.stmt);
    cache_.reset();
  }
  if (handle_ != nullptr) sqlite3_close_v2(handle_);
  handle_ = nullptr;
}

namespace {

Result<sqlite3*> open_handle(const std::filesystem::path& file, int flags) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    // SQLite usually hands back a handle even when opening fails: it holds the message and still
    // has to be closed. Closing null does nothing.
    sqlite3_close_v2(handle);
    return fail(text);
  }
  // Keeps last_error_code() to primary codes: a busy variant such as 261 is reported as 5,
  // SQLITE_BUSY.
  sqlite3_extended_result_codes(handle, 0);
  return handle;
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& file, bool create) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  auto handle = open_handle(file, flags);
  if (!handle) return fail(handle.error());
  return Database(*handle);
}

Result<Database> Database::open_read_only(const std::filesystem::path& file) {
  auto handle = open_handle(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!handle) return fail(handle.error());
  return Database(*handle);
}

Status Database::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string error = message != nullptr ? message : sqlite3_errmsg(handle_);
    sqlite3_free(message);
    return fail(error);
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(sqlite3_errmsg(handle_));
  }
  return Statement(handle_, stmt);
}

Result<Statement> Database::prepare_cached(std::string_view sql) {
  if (!cache_) cache_.reset(new StatementCache());
  auto found = cache_->kept.find(sql);
  if (found == cache_->kept.end()) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return fail(sqlite3_errmsg(handle_));
    }
    found = cache_->kept.emplace(std::string(sql), StatementCache::Kept{stmt, false}).first;
  }
  // Happens when a text is prepared again inside a loop over its own rows: the inner Statement is
  // a private one without a flag, so release() finalizes it and the outer cursor is not disturbed.
  if (found->second.in_use) return prepare(sql);
  found->second.in_use = true;
  return Statement(handle_, found->second.stmt, &found->second.in_use);
}

Status Database::run_cached(std::string_view sql) {
  auto statement = prepare_cached(sql);
  if (!statement) return fail(statement.error());
  // The local Statement is released on return, which resets it and frees the kept entry for the
  // next call with this text.
  return statement->run();
}

Status Database::set_busy_timeout(int timeout_ms) {
  if (sqlite3_busy_timeout(handle_, timeout_ms) != SQLITE_OK) return fail(last_error());
  return {};
}

std::int64_t Database::changes() const { return sqlite3_changes64(handle_); }
std::string Database::last_error() const { return sqlite3_errmsg(handle_); }
int Database::last_error_code() const { return sqlite3_errcode(handle_); }

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (kept_in_use_ != nullptr) {
    // The reset closes a cursor left half-way, which could otherwise keep its read transaction
    // open. It leaves bound values alone, so these are cleared separately.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *kept_in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  kept_in_use_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    kept_in_use_ = std::exchange(other.kept_in_use_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

namespace {
// Keeps only the first failure: bind calls are chained and return no status, so step() reports the
// one that came first.
void note_bind(int rc, sqlite3* db, std::string& error) {
  if (rc != SQLITE_OK && error.empty()) error = sqlite3_errmsg(db);
}
}  // namespace

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value), db_, bind_error_);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value), db_, bind_error_);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go before step().
  note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), db_,
            bind_error_);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  note_bind(sqlite3_bind_null(stmt_, index), db_, bind_error_);
  return *this;
}

Result<bool> Statement::step() {
  if (!bind_error_.empty()) return fail(bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Copied before the reset, as a later call on the connection may replace the message.
  std::string error = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  return fail(error);
}

Status Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

// Makes the statement ready for new values: parameters not bound again are NULL, and an earlier
// bind failure no longer blocks step().
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.clear();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  // The text is fetched before its byte count, because fetching may convert the value and change
  // its length. Taking the count also preserves embedded zero bytes.
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  // Without this test NULL would come out as an empty string, and as 0 in the two numeric readers
  // below.
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_int(column);
}

std::optional<double> Statement::column_optional_double(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_double(column);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

}  // namespace

// Asks for the type in the current row, so it must be called before a read converts the column's
// value.
std::string column_type_error(const Statement& row, int column) {
  return std::string("Invalid column type ") + type_name(sqlite3_column_type(row.handle(), column)) +
         " at index: " + std::to_string(column) + ", name: " + row.column_name(column);
}

std::string integer_range_error(std::int64_t value, int column) {
  return "Integer " + std::to_string(value) + " out of range at index " + std::to_string(column);
}

// The Transaction keeps the address of `db`, which must stay in place until the Transaction ends.
Result<Transaction> Transaction::begin(Database& db, bool immediate) {
  if (auto started = db.run_cached(immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !started) return fail(started.error());
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->run_cached("ROLLBACK");
}

Status Transaction::commit() {
  if (db_ == nullptr) return {};
  auto done = db_->run_cached("COMMIT");
  // On failure db_ stays set: commit() can be tried again, for example after a busy error, and
  // otherwise the destructor rolls back.
  if (!done) return done;
  db_ = nullptr;
  return {};
}

}  // namespace tessary::sqlite
