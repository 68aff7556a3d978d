/*
 * Reads fixed snippet lists and records usages, always for the current owner. The list functions
 * differ only in their SQL and share one helper that locks, prepares, binds and reads. Recording a
 * usage changes what the lists return later, because it adds the time that the recent list sorts
 * by and moves the update time that the other two sort by.
 */
#include "commands/snippet_lists.hpp"

#include "commands/snippet_rows.hpp"
#include "commands/user_context.hpp"
#include "common/clock.hpp"
#include "common/ids.hpp"
#include "db/connection.hpp"

namespace tessary::commands {
namespace {

// Arguments are bound in the order given, so the first must belong to ?1, the second to ?2. The
// lock is held until the rows and their tags have been read.
template <typename... Args>
Result<std::vector<models::SnippetWithTags>> list_snippets(const std::string& sql, const Args&... args) {
  auto db = db::lock_database();
  auto stmt = db->prepare(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(args...);
  return read_snippets_with_tags(*db, *stmt);
}

}  // namespace

Result<std::vector<models::SnippetWithTags>> get_snippets_by_tag(const std::string& tag_id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  return list_snippets("SELECT " + snippet_columns("s") +
                           " FROM snippets s JOIN snippet_tags st ON s.id = st.snippet_id "
                           "WHERE st.tag_id = ?1 AND s.owner_id = ?2 ORDER BY s.is_pinned DESC, s.updated_at DESC",
                       tag_id, *owner);
}

Result<std::vector<models::SnippetWithTags>> get_pinned_snippets() {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  return list_snippets("SELECT " + snippet_columns() +
                           " FROM snippets WHERE is_pinned = 1 AND owner_id = ?1 ORDER BY updated_at DESC",
                       *owner);
}

// The left join keeps snippets that were never used, and grouping folds many usages into one row.
// A snippet used at 500 and 900 ranks by 900 even if updated at 950; an unused one updated at 920
// ranks by 920, ahead of it.
Result<std::vector<models::SnippetWithTags>> get_recent_snippets(std::int32_t limit) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  return list_snippets("SELECT " + snippet_columns("s") +
                           " FROM snippets s LEFT JOIN usages u ON u.snippet_id = s.id WHERE s.owner_id = ?1 "
                           "GROUP BY s.id ORDER BY COALESCE(MAX(u.used_at), s.updated_at) DESC LIMIT ?2",
                       *owner, static_cast<std::int64_t>(limit));
}

Result<models::Usage> record_usage(const models::RecordUsageInput& input) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // Declared after the lock, so the transaction object is destroyed while the lock is still held.
  // Every failure below returns before the commit.
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  // Ownership is checked explicitly because a plain insert would not compare the snippet's owner
  // with the current one.
  auto owned = db->prepare("SELECT 1 FROM snippets WHERE id = ?1 AND owner_id = ?2");
  if (!owned) return fail(owned.error());
  auto found = owned->bind_all(input.snippet_id, *owner).step();
  if (!found) return fail(found.error());
  if (!*found) return fail("FOREIGN KEY constraint failed");
  // Ends the finished SELECT before the writes begin.
  owned->reset();

  // One clock reading serves both writes, so the usage time and the snippet's update time are
  // equal.
  models::Usage usage{new_id("usage-"), input.snippet_id, input.action, now_ms()};
  auto insert = db->prepare("INSERT INTO usages (id, snippet_id, action, used_at, owner_id) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return fail(insert.error());
  if (auto done = insert->bind_all(usage.id, usage.snippet_id, usage.action, usage.used_at, *owner).run(); !done) {
    return fail(done.error());
  }
  auto stamp = db->prepare("UPDATE snippets SET updated_at = ?1 WHERE id = ?2 AND owner_id = ?3");
  if (!stamp) return fail(stamp.error());
  if (auto done = stamp->bind_all(usage.used_at, usage.snippet_id, *owner).run(); !done) return fail(done.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return usage;
}

}  // namespace tessary::commands
