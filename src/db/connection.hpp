// The one process-wide database connection of the desktop application: filled once at start-up
// by init_database, then reached by every command and task through lock_database().
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace tessary::db {

inline constexpr int kBusyTimeoutMs = 5000;

// Opens (creating when missing) the database in the data directory, applies the connection
// settings, migrates it and stores it in the process-wide holder. Fatal when called twice.
Status init_database();

// Same, for an explicit file (tests and tools).
Status init_database_at(const std::filesystem::path& file);

// Opens a connection with the settings every connection of ours uses: WAL, busy time-out 5 s,
// foreign keys on. Does not migrate.
Result<sqlite::Database> open_connection(const std::filesystem::path& file, bool create = true);

// Exclusive use of the shared connection for one statement group. Not re-entrant: read the
// current owner before taking it, and never hold it across a wait.
class LockedConnection {
 public:
  LockedConnection(std::unique_lock<std::mutex> lock, sqlite::Database& db) : lock_(std::move(lock)), db_(&db) {}
  sqlite::Database& operator*() const { return *db_; }
  sqlite::Database* operator->() const { return db_; }

 private:
  std::unique_lock<std::mutex> lock_;
  sqlite::Database* db_;
};

// Takes the lock of the shared connection, waiting as long as needed. Fatal before init_database.
LockedConnection lock_database();

bool is_database_initialized();

// Row changes made through the shared connection to the library tables (snippets, snippet_tags,
// tags, folders, usages) since start. Together with "PRAGMA data_version", which moves when another
// connection commits, it tells an in-memory cache of the library when to rebuild.
std::uint64_t library_change_count();

}  // namespace tessary::db
