/*
 * Carries out the snippet commands on the database for the current owner. Each public function
 * first resolves the owner id, then takes the database lock, and puts the owner into its WHERE
 * clause or into the inserted row. Whole snippets are read through the shared column list and row
 * readers, which also fetch the tag ids. Creating and updating open a transaction, check the
 * folder and tags, write the row, then the tag links, and commit last, so each early return before
 * that leaves the transaction uncommitted.
 */
#include "commands/snippets.hpp"

#include "commands/snippet_rows.hpp"
#include "commands/user_context.hpp"
#include "common/clock.hpp"
#include "common/ids.hpp"
#include "db/connection.hpp"
#include "db/models/snippet_variables.hpp"
#include "db/row_reader.hpp"

namespace tessary::commands {
namespace {

// The same words SQLite uses when a foreign key is violated, so a reference refused by
// check_references reads like one refused by the database.
constexpr const char* kForeignKeyFailed = "FOREIGN KEY constraint failed";

// A folder or tag of another owner is refused with the same text as a missing one.
Status check_references(sqlite::Database& db, const std::optional<std::string>& folder_id,
                        const std::optional<std::vector<std::string>>& tag_ids, const std::string& owner) {
  // No folder is a valid state, so there is nothing to look up.
  if (folder_id) {
    auto owned = owned_row_exists(db, "folders", *folder_id, owner);
    if (!owned) return fail(owned.error());
    if (!*owned) return fail(kForeignKeyFailed);
  }
  if (tag_ids) {
    // One look-up for each id, and the first that the owner does not have ends the check. An empty
    // list passes.
    for (const auto& tag_id : *tag_ids) {
      auto owned = owned_row_exists(db, "tags", tag_id, owner);
      if (!owned) return fail(owned.error());
      if (!*owned) return fail(kForeignKeyFailed);
    }
  }
  return {};
}

Status insert_tag_links(sqlite::Database& db, const std::string& snippet_id, const std::vector<std::string>& tag_ids) {
  // OR IGNORE skips a row that would break a uniqueness rule instead of failing the statement.
  // SQLite does not extend this to foreign keys: a link to a missing row still fails where the
  // constraint is enforced.
  auto stmt = db.prepare("INSERT OR IGNORE INTO snippet_tags (snippet_id, tag_id) VALUES (?1, ?2)");
  if (!stmt) return fail(stmt.error());
  for (const auto& tag_id : tag_ids) {
    // One prepared statement serves the whole list. SQLite refuses new bindings on a statement
    // that has been stepped and not reset, so the reset comes before each bind; on the first pass
    // it changes nothing.
    stmt->reset();
    if (auto done = stmt->bind_all(snippet_id, tag_id).run(); !done) return done;
  }
  return {};
}

std::optional<std::string> variables_text(const std::optional<std::vector<models::SnippetVariable>>& variables) {
  // No list is stored as SQL NULL, while an empty list still goes through the serializer, so the
  // two are handled apart.
  if (!variables) return std::nullopt;
  return models::variables_to_column_text(*variables);
}

}  // namespace

Result<std::vector<models::SnippetWithTags>> get_snippets(const std::optional<std::string>& folder_id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  std::string sql = "SELECT " + snippet_columns("s") + " FROM snippets s WHERE s.owner_id = ?1";
  // This condition and the binding of ?2 below belong together: without a folder the statement has
  // just ?1. No folder means snippets from all folders, not just those outside one.
  if (folder_id) sql += " AND s.folder_id = ?2";
  // Pinned snippets come first, and within each group the most recently changed.
  sql += " ORDER BY s.is_pinned DESC, s.updated_at DESC";
  auto stmt = db->prepare(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, *owner);
  if (folder_id) stmt->bind(2, *folder_id);
  return read_snippets_with_tags(*db, *stmt);
}

Result<models::SnippetWithTags> get_snippet(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto stmt = db->prepare("SELECT " + snippet_columns() + " FROM snippets WHERE id = ?1 AND owner_id = ?2");
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(id, *owner);
  // The list reader is used for a single row too, because it brings the tag ids along. An empty
  // list then means the id is unknown or belongs to another owner, and both are answered with
  // kNoRows.
  auto list = read_snippets_with_tags(*db, *stmt);
  if (!list) return fail(list.error());
  if (list->empty()) return fail(db::kNoRows);
  return std::move(list->front());
}

Result<models::SnippetWithTags> create_snippet(const models::CreateSnippetInput& input) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // Declared after `db`, so it is destroyed before it: on an early return the transaction ends
  // while the database lock is still held. It also begins before the reference check, so the check
  // and the writes belong to one transaction.
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  if (auto checked = check_references(*db, input.folder_id, input.tag_ids, *owner); !checked) return fail(checked.error());

  // The model is filled first, then bound and returned, so the caller gets the new id and times
  // without the row being read back.
  models::SnippetWithTags snippet;
  snippet.id = new_id("snp-");
  snippet.title = input.title;
  snippet.command = input.command;
  snippet.folder_id = input.folder_id;
  snippet.notes = input.notes;
  snippet.is_pinned = input.is_pinned.value_or(false);
  snippet.variables = input.variables;
  // One clock reading serves both times, so a new snippet has equal created_at and updated_at.
  snippet.created_at = snippet.updated_at = now_ms();
  snippet.tag_ids = input.tag_ids.value_or(std::vector<std::string>{});

  auto insert = db->prepare(
      "INSERT INTO snippets (id, title, command, folder_id, notes, is_pinned, variables, created_at, updated_at, "
      "owner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert) return fail(insert.error());
  // Values are bound by position: the nine model columns as ?1 to ?9, then the owner as ?10.
  insert->bind_all(snippet.id, snippet.title, snippet.command, snippet.folder_id, snippet.notes, snippet.is_pinned,
                   variables_text(snippet.variables), snippet.created_at, snippet.updated_at, *owner);
  if (auto done = insert->run(); !done) return fail(done.error());
  // The links name the new snippet, so its row has to be inserted first.
  if (auto linked = insert_tag_links(*db, snippet.id, snippet.tag_ids); !linked) return fail(linked.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return snippet;
}

Result<models::SnippetWithTags> update_snippet(const std::string& id, const models::UpdateSnippetInput& input) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());

  auto read = db->prepare("SELECT " + snippet_columns() + " FROM snippets WHERE id = ?1 AND owner_id = ?2");
  if (!read) return fail(read.error());
  read->bind_all(id, *owner);
  // An unknown id or another owner's snippet ends the update here, before anything is written.
  if (auto found = db::step_single_row(*read); !found) return fail(found.error());
  auto stored = read_snippet_row(*read);
  if (!stored) return fail(stored.error());
  // A variables list that was not given keeps its stored text, even one that no longer reads.
  std::optional<std::string> variables_column = stored_variables_text(*read);
  // The fields and the variables text have been copied out by now; after the reset the statement
  // has no current row to read.
  read->reset();

  models::SnippetWithTags merged;
  // Copies the snippet part alone; tag_ids is filled near the end, once it is known whether the
  // links change.
  static_cast<models::Snippet&>(merged) = *stored;
  if (input.title) merged.title = *input.title;
  if (input.command) merged.command = *input.command;
  // Folder and notes have three states: not given keeps the stored value, given as null clears it,
  // given with a value replaces it. Title and command above can be kept or replaced but not
  // cleared.
  if (input.folder_id.is_given()) merged.folder_id = input.folder_id.value();
  if (input.notes.is_given()) merged.notes = input.notes.value();
  if (input.is_pinned) merged.is_pinned = *input.is_pinned;
  if (input.variables.is_given()) {
    merged.variables = input.variables.value();
    // The column text must follow the model here, or the update would write the old list back. A
    // list given as null becomes SQL NULL.
    variables_column = variables_text(merged.variables);
  }
  merged.updated_at = now_ms();

  // Just a folder set by this edit is checked. One kept from the stored row is not looked up
  // again, and clearing the folder leaves nothing to check.
  const std::optional<std::string> new_folder =
      input.folder_id.is_given() ? input.folder_id.value() : std::optional<std::string>();
  if (auto checked = check_references(*db, new_folder, input.tag_ids, *owner); !checked) return fail(checked.error());

  auto update = db->prepare(
      "UPDATE snippets SET title = ?1, command = ?2, folder_id = ?3, notes = ?4, is_pinned = ?5, variables = ?6, "
      "updated_at = ?7 WHERE id = ?8 AND owner_id = ?9");
  if (!update) return fail(update.error());
  update->bind_all(merged.title, merged.command, merged.folder_id, merged.notes, merged.is_pinned, variables_column,
                   merged.updated_at, id, *owner);
  if (auto done = update->run(); !done) return fail(done.error());

  // A given list replaces the links as a whole: the old ones are deleted and the new ones
  // inserted, so an empty list removes the snippet's tags. Without a list the links stay, and are
  // read just for the answer.
  if (input.tag_ids) {
    auto unlink = db->prepare("DELETE FROM snippet_tags WHERE snippet_id = ?1");
    if (!unlink) return fail(unlink.error());
    if (auto done = unlink->bind_all(id).run(); !done) return fail(done.error());
    if (auto linked = insert_tag_links(*db, id, *input.tag_ids); !linked) return fail(linked.error());
    merged.tag_ids = *input.tag_ids;
  } else {
    auto tags = get_snippet_tag_ids(*db, id);
    if (!tags) return fail(tags.error());
    merged.tag_ids = std::move(*tags);
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return merged;
}

Status delete_snippet(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto stmt = db->prepare("DELETE FROM snippets WHERE id = ?1 AND owner_id = ?2");
  if (!stmt) return fail(stmt.error());
  // The number of deleted rows is not looked at, so an id that matches nothing is not reported as
  // missing, unlike in get_snippet.
  return stmt->bind_all(id, *owner).run();
}

Result<bool> toggle_snippet_pin(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  // The lock is held from the read to the write, so no other holder of it can change the flag in
  // between.
  auto db = db::lock_database();
  auto read = db->prepare("SELECT is_pinned FROM snippets WHERE id = ?1 AND owner_id = ?2");
  if (!read) return fail(read.error());
  read->bind_all(id, *owner);
  if (auto found = db::step_single_row(*read); !found) return fail(found.error());
  auto pinned = db::read_flag(*read, 0);
  if (!pinned) return fail(pinned.error());
  // The flag is already copied into `pinned`, so the read can be finished before the same row is
  // changed.
  read->reset();
  const bool new_state = !*pinned;
  auto update = db->prepare("UPDATE snippets SET is_pinned = ?1, updated_at = ?2 WHERE id = ?3 AND owner_id = ?4");
  if (!update) return fail(update.error());
  // Pinning and unpinning also renew updated_at, which moves the snippet up within its group in
  // get_snippets.
  if (auto done = update->bind_all(new_state, now_ms(), id, *owner).run(); !done) return fail(done.error());
  return new_state;
}

}  // namespace tessary::commands
