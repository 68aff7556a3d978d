/*
 * Opens SQLite connections with shared settings and publishes one of them, through an atomic
 * pointer, for the whole process. Initialization prepares the file, opens it, migrates it and only
 * then stores the holder, so lock_database cannot hand out a connection whose migration failed or
 * is still running. From then on callers take turns on it under the holder's mutex, while a hook
 * counts row changes in the library tables.
 */
#include "db/connection.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/data_paths.hpp"
#include "common/log.hpp"
#include "db/migrations.hpp"

namespace tessary::db {
namespace {

struct Holder {
  std::mutex mutex;
  sqlite::Database database;
};

std::atomic<Holder*> g_holder{nullptr};
std::atomic<std::uint64_t> g_library_changes{0};

// SQLite calls this inside the statement that changes a row, before any commit, so changes that
// are later rolled back stay counted. It must not use the connection itself.
void count_library_change(void*, int, const char*, const char* table, sqlite3_int64) {
  const std::string_view name = table != nullptr ? table : "";
  if (name == "snippets" || name == "snippet_tags" || name == "tags" || name == "folders" || name == "usages") {
    g_library_changes.fetch_add(1, std::memory_order_relaxed);
  }
}
// Joins the null check and the store of g_holder into one step, so two threads initializing at
// once cannot both find it empty.
std::mutex g_fill_mutex;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

Result<sqlite::Database> open_connection(const std::filesystem::path& file, bool create) {
  auto db = sqlite::Database::open(file, create);
  if (!db) return db;
  // The busy time-out goes first so that switching an old file to WAL also waits out another
  // process's lock instead of failing at once.
  if (auto busy = db->set_busy_timeout(kBusyTimeoutMs); !busy) return fail(busy.error());
  if (auto wal = db->exec("PRAGMA journal_mode = WAL;"); !wal) return fail(wal.error());
  if (auto fk = db->exec("PRAGMA foreign_keys = ON;"); !fk) return fail(fk.error());
  return db;
}

Status init_database_at(const std::filesystem::path& file) {
  if (auto made = ensure_private_file(file); !made) return made;
  auto db = open_connection(file);
  if (!db) return fail(db.error());
  if (auto migrated = run_migrations(*db); !migrated) return migrated;

  std::lock_guard fill(g_fill_mutex);
  if (g_holder.load() != nullptr) die("Database already initialized");
  auto* holder = new Holder{};  // lives for the whole process, like the connection it owns
  holder->database = std::move(*db);
  // Set after the migrations, so rows they touch are not counted, and before the store, so no
  // caller's change is missed.
  sqlite3_update_hook(holder->database.handle(), count_library_change, nullptr);
  g_holder.store(holder);
  spdlog::info("Database initialized at \"{}\"", file.string());
  return {};
}

Status init_database() {
  auto dir = app_data_dir();
  if (!dir) die("Failed to get app data dir: " + dir.error());
  auto made = ensure_app_data_dir();
  if (!made) die("Failed to create app data dir: " + made.error());
  return init_database_at(*made / kDatabaseFileName);
}

LockedConnection lock_database() {
  // Needs no g_fill_mutex: the pointer is set once and never replaced or cleared.
  Holder* holder = g_holder.load();
  if (holder == nullptr) die("Database not initialized. Call init_database first.");
  return LockedConnection(std::unique_lock(holder->mutex), holder->database);
}

bool is_database_initialized() { return g_holder.load() != nullptr; }

std::uint64_t library_change_count() { return g_library_changes.load(std::memory_order_relaxed); }

}  // namespace tessary::db
