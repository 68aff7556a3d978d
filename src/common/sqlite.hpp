// A thin RAII layer over the SQLite C API: an owned connection and prepared statements with
// numbered parameters. Errors carry the engine's own message text unchanged.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace tessary::sqlite {

class Statement;
struct StatementCache;
struct StatementCacheDeleter {
  void operator()(StatementCache* cache) const;
};

class Database {
 public:
  Database() = default;
  ~Database();
  Database(Database&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens read-write; `create` adds SQLITE_OPEN_CREATE. URI names accepted; the engine's own
  // mutex is off, so callers serialise all use of one connection.
  static Result<Database> open(const std::filesystem::path& file, bool create = true);
  // Opens another program's file read-only, without the engine's mutex; the name is a plain path.
  static Result<Database> open_read_only(const std::filesystem::path& file);

  // Runs one or more statements separated by semicolons.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Like prepare, but the compiled statement is kept for the next call with the same text: when
  // the returned Statement goes, it is reset and its values cleared instead of freed. A text whose
  // kept statement is in use gets a fresh one. The Statement must not outlive the connection.
  Result<Statement> prepare_cached(std::string_view sql);
  // Runs one statement through prepare_cached, ignoring rows.
  Status run_cached(std::string_view sql);
  Status set_busy_timeout(int timeout_ms);

  std::int64_t changes() const;
  std::string last_error() const;
  int last_error_code() const;
  sqlite3* handle() const { return handle_; }
  bool is_open() const { return handle_ != nullptr; }

 private:
  explicit Database(sqlite3* handle) : handle_(handle) {}
  void close();
  sqlite3* handle_ = nullptr;
  std::unique_ptr<StatementCache, StatementCacheDeleter> cache_;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        stmt_(std::exchange(other.stmt_, nullptr)),
        kept_in_use_(std::exchange(other.kept_in_use_, nullptr)),
        bind_error_(std::move(other.bind_error_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, long long value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Binds every argument in order, from parameter 1.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances one row: true when a row is ready, false when done.
  Result<bool> step();
  // Steps to completion, ignoring rows.
  Status run();
  void reset();

  int column_count() const;
  bool is_null(int column) const;
  std::int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int(int column) const;
  std::optional<double> column_optional_double(int column) const;
  std::string column_name(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* kept_in_use = nullptr)
      : db_(db), stmt_(stmt), kept_in_use_(kept_in_use) {}
  // Finalizes an own statement; resets and hands back a kept one.
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* kept_in_use_ = nullptr;  // the connection's flag of a kept statement
  std::string bind_error_;
};

// Runs `sql` in a transaction helper: BEGIN IMMEDIATE now, ROLLBACK on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db, bool immediate = true);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Status commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;
};

}  // namespace tessary::sqlite
