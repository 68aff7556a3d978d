/*
 * Adds a backup's folders, tags and snippets to the database, or empties those tables. An import
 * first checks sizes without touching the database, then inserts everything in one transaction.
 * Folders and tags go in before snippets because each row gets a new id, and snippets need the
 * maps from backup ids to new ones to keep their references. Existing rows are neither looked up
 * nor replaced.
 */
#include "commands/backup.hpp"

#include <string>
#include <unordered_map>

#include "commands/import_limits.hpp"
#include "common/clock.hpp"
#include "common/ids.hpp"
#include "db/connection.hpp"
#include "db/models/snippet_variables.hpp"

namespace tessary::commands {
namespace {

// The individual checks return nothing that is read here; their outcome is collected in check and
// comes out through result(). Commands and notes are given the long-text limit explicitly, while
// the other texts use the default.
Status check_backup_limits(const models::ImportData& data) {
  static const std::vector<models::FolderImport> kNoFolders;
  static const std::vector<models::TagImport> kNoTags;
  // Both branches are lvalues of the same type, so this binds a reference without copying the
  // list; the static empty lists stand in for absent ones.
  const auto& folders = data.folders ? *data.folders : kNoFolders;
  const auto& tags = data.tags ? *data.tags : kNoTags;
  ImportLimitCheck check("Failed to import backup: ");
  check.folders_and_tags(folders, &models::FolderImport::id, tags, &models::TagImport::id, data.snippets.size(), "id");
  for (std::size_t i = 0; i < data.snippets.size(); ++i) {
    const auto& snippet = data.snippets[i];
    const std::string at = item_path("snippets", i);
    check.text(at + ".id", snippet.id);
    check.text(at + ".title", snippet.title);
    check.text(at + ".command", snippet.command, kMaxLongTextBytes);
    check.text(at + ".folderId", snippet.folder_id);
    check.text(at + ".notes", snippet.notes, kMaxLongTextBytes);
    check.texts(at + ".tagIds", snippet.tag_ids, kMaxTagRefsPerSnippet);
    check.variables(at + ".variables", snippet.variables);
  }
  return check.result();
}

}  // namespace

Result<models::ImportResult> import_data(const models::ImportData& data) {
  if (auto checked = check_backup_limits(data); !checked) return fail(checked.error());
  auto db = db::lock_database();
  // Taken once, so all snippets without their own timestamps share the same time.
  const std::int64_t import_time = now_ms();
  // Declared after db, so it is destroyed first, while the database lock is still held. Each early
  // return below leaves without reaching commit.
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());

  std::unordered_map<std::string, std::string> folder_ids;
  std::unordered_map<std::string, std::string> tag_ids;
  models::ImportResult result;

  if (data.folders) {
    auto insert = db->prepare("INSERT INTO folders (id, name, sort_order) VALUES (?1, ?2, ?3)");
    if (!insert) return fail(insert.error());
    for (const auto& folder : *data.folders) {
      std::string id = new_uuid_v4();
      // SQLite does not accept new bindings on a statement that has been stepped until it is
      // reset, so each round resets before binding.
      insert->reset();
      if (auto done = insert->bind_all(id, folder.name, folder.sort_order.value_or(0)).run(); !done) {
        return fail(done.error());
      }
      // Should two folders with the same backup id get this far, both rows are inserted and
      // snippets are attached to the later one.
      folder_ids.insert_or_assign(folder.id, std::move(id));
    }
    result.folders_imported = data.folders->size();
  }

  if (data.tags) {
    auto insert = db->prepare("INSERT INTO tags (id, name, color) VALUES (?1, ?2, ?3)");
    if (!insert) return fail(insert.error());
    for (const auto& tag : *data.tags) {
      std::string id = new_uuid_v4();
      insert->reset();
      if (auto done = insert->bind_all(id, tag.name, tag.color).run(); !done) return fail(done.error());
      tag_ids.insert_or_assign(tag.id, std::move(id));
    }
    result.tags_imported = data.tags->size();
  }

  auto insert = db->prepare(
      "INSERT INTO snippets (id, title, command, folder_id, notes, is_pinned, variables, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert) return fail(insert.error());
  // A tag listed twice by one snippet is one link.
  auto link = db->prepare("INSERT OR IGNORE INTO snippet_tags (snippet_id, tag_id) VALUES (?1, ?2)");
  if (!link) return fail(link.error());
  for (const auto& snippet : data.snippets) {
    const std::string id = new_uuid_v4();
    std::optional<std::string> folder_id;
    if (snippet.folder_id) {
      // A folder id that the backup does not define leaves folder_id empty, so the snippet is
      // imported without a folder instead of failing.
      if (auto found = folder_ids.find(*snippet.folder_id); found != folder_ids.end()) folder_id = found->second;
    }
    std::optional<std::string> variables;
    if (snippet.variables) variables = models::variables_to_column_text(*snippet.variables);
    insert->reset();
    insert->bind_all(id, snippet.title, snippet.command, folder_id, snippet.notes, snippet.is_pinned, variables,
                     snippet.created_at.value_or(import_time), snippet.updated_at.value_or(import_time));
    if (auto done = insert->run(); !done) return fail(done.error());
    for (const auto& backup_tag : snippet.tag_ids) {
      auto tag = tag_ids.find(backup_tag);
      // A tag id without an entry in the map is skipped; the snippet and its other tags are still
      // imported.
      if (tag == tag_ids.end()) continue;
      link->reset();
      if (auto done = link->bind_all(id, tag->second).run(); !done) return fail(done.error());
    }
  }
  result.snippets_imported = data.snippets.size();

  // The counts are returned only after the commit has succeeded; a failed commit gives its error
  // instead.
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return result;
}

// Rows that point at others go first: snippet_tags before snippets and tags, and snippets before
// folders. The deletes share one transaction, and the first failure returns before the commit.
Status clear_all_data() {
  auto db = db::lock_database();
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  for (const char* sql : {"DELETE FROM snippet_tags", "DELETE FROM usages", "DELETE FROM snippets", "DELETE FROM folders",
                          "DELETE FROM tags"}) {
    if (auto done = db->exec(sql); !done) return done;
  }
  return transaction->commit();
}

}  // namespace tessary::commands
