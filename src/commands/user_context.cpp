/*
 * Maintains the current_user row with id 1, which says who owns local data, and counts, reassigns
 * or deletes rows still held by the anonymous owner. Each public function takes the database lock
 * on entry and keeps it until it returns. The two bulk operations send their statements through
 * one helper inside a transaction and commit only after the last has succeeded.
 */
#include "commands/user_context.hpp"

#include "common/log.hpp"
#include "db/connection.hpp"

namespace tessary::commands {
namespace {

// The second value is bound only when the SQL has a second parameter, so statements that repeat ?1
// can be run with one value.
Status run(sqlite::Database& db, const char* sql, const std::string& first, const std::string& second = {}) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, first);
  if (sqlite3_bind_parameter_count(stmt->handle()) >= 2) stmt->bind(2, second);
  return stmt->run();
}

}  // namespace

Result<std::string> get_current_owner_id() {
  auto db = db::lock_database();
  // Any failure of the lookup (the table unreadable, no row, a value that is not text) is nobody:
  // the owned commands then work on the anonymous owner's rows instead of failing.
  auto stmt = db->prepare("SELECT user_id FROM current_user WHERE id = 1");
  if (!stmt) return std::string(kAnonymousOwner);
  auto row = stmt->step();
  // An SQL NULL reports SQLITE_NULL as its type, so it fails the text test and falls back like a
  // missing row.
  if (!row || !*row || sqlite3_column_type(stmt->handle(), 0) != SQLITE_TEXT) return std::string(kAnonymousOwner);
  std::string owner = stmt->column_text(0);
  if (owner.empty()) return std::string(kAnonymousOwner);
  return owner;
}

Status set_current_user(const std::string& user_id, const std::optional<std::string>& email,
                        const std::optional<std::string>& display_name) {
  auto db = db::lock_database();
  // An UPDATE creates nothing, so the row with id 1 has to exist beforehand.
  auto stmt = db->prepare("UPDATE current_user SET user_id = ?1, email = ?2, display_name = ?3 WHERE id = 1");
  if (!stmt) return fail(stmt.error());
  if (auto done = stmt->bind_all(user_id, email, display_name).run(); !done) return done;
  spdlog::info("Set current user to: {}", user_id);
  return {};
}

Status clear_current_user() {
  auto db = db::lock_database();
  auto stmt = db->prepare("UPDATE current_user SET user_id = ?1, email = NULL, display_name = NULL WHERE id = 1");
  if (!stmt) return fail(stmt.error());
  if (auto done = stmt->bind_all(kAnonymousOwner).run(); !done) return done;
  spdlog::info("Cleared current user, reverted to LOCAL_ANONYMOUS");
  return {};
}

UnclaimedDataCounts get_unclaimed_data_counts() {
  auto db = db::lock_database();
  // A failed prepare or step counts as 0, so a zero does not prove that the table has no unclaimed
  // rows.
  auto count = [&](const char* sql) -> std::int32_t {
    auto stmt = db->prepare(sql);
    if (!stmt) return 0;
    stmt->bind(1, kAnonymousOwner);
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return static_cast<std::int32_t>(stmt->column_int(0));
  };
  UnclaimedDataCounts counts;
  counts.snippets = count("SELECT COUNT(*) FROM snippets WHERE owner_id = ?1");
  counts.folders = count("SELECT COUNT(*) FROM folders WHERE owner_id = ?1");
  counts.tags = count("SELECT COUNT(*) FROM tags WHERE owner_id = ?1");
  return counts;
}

Status claim_local_data(const std::string& user_id) {
  auto db = db::lock_database();
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  for (const char* table : {"snippets", "folders", "tags", "usages", "installed_packs"}) {
    // SQL parameters cannot stand for table names, so the name is joined in from the fixed list
    // above; both owner ids are still bound.
    const std::string sql = std::string("UPDATE ") + table + " SET owner_id = ?1 WHERE owner_id = ?2";
    if (auto done = run(*db, sql.c_str(), user_id, kAnonymousOwner); !done) return done;
  }
  if (auto done = transaction->commit(); !done) return done;
  spdlog::info("Claimed local data for user: {}", user_id);
  return {};
}

Status delete_unclaimed_data() {
  auto db = db::lock_database();
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  // Order matters: the first two statements find their rows through the anonymous snippets, so
  // they must run before those snippets are deleted, or their subqueries would match nothing.
  for (const char* sql : {
           "DELETE FROM snippet_tags WHERE snippet_id IN (SELECT id FROM snippets WHERE owner_id = ?1)",
           "DELETE FROM usages WHERE snippet_id IN (SELECT id FROM snippets WHERE owner_id = ?1)",
           "DELETE FROM snippets WHERE owner_id = ?1",
           "DELETE FROM folders WHERE owner_id = ?1",
           "DELETE FROM tags WHERE owner_id = ?1",
           "DELETE FROM installed_packs WHERE owner_id = ?1",
       }) {
    if (auto done = run(*db, sql, kAnonymousOwner); !done) return done;
  }
  if (auto done = transaction->commit(); !done) return done;
  spdlog::info("Deleted all unclaimed local data");
  return {};
}

}  // namespace tessary::commands
