/*
 * Reads and changes the folders table on behalf of the current owner. The public functions first
 * resolve the owner, then take the database, and their SQL filters by or stores owner_id, so a
 * folder of another owner behaves like one that does not exist. Single rows go through
 * read_owned_folder, and read_folder turns a row into a model for both single reads and the list.
 */
#include "commands/folders.hpp"

#include "commands/user_context.hpp"
#include "common/ids.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace tessary::commands {
namespace {

// Columns are read by position, so a SELECT used with this must list id, name, sort_order in that
// order. The first column that cannot be read fails the whole row.
Result<models::Folder> read_folder(const sqlite::Statement& row) {
  auto id = db::read_text(row, 0);
  if (!id) return fail(id.error());
  auto name = db::read_text(row, 1);
  if (!name) return fail(name.error());
  auto sort_order = db::read_int32(row, 2);
  if (!sort_order) return fail(sort_order.error());
  return models::Folder{std::move(*id), std::move(*name), *sort_order};
}

Result<models::Folder> read_owned_folder(sqlite::Database& db, const std::string& id, const std::string& owner) {
  auto stmt = db.prepare("SELECT id, name, sort_order FROM folders WHERE id = ?1 AND owner_id = ?2");
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(id, owner);
  // The statement has to stand on its row before read_folder can read the columns.
  if (auto found = db::step_single_row(*stmt); !found) return fail(found.error());
  return read_folder(*stmt);
}

}  // namespace

Result<std::vector<models::Folder>> get_folders() {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto stmt = db->prepare("SELECT id, name, sort_order FROM folders WHERE owner_id = ?1 ORDER BY sort_order ASC, name ASC");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, *owner);
  std::vector<models::Folder> folders;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;  // a failure part way ends the list
    // A row that cannot be read is left out, and the loop goes on with the next one.
    if (auto folder = read_folder(*stmt)) folders.push_back(std::move(*folder));
  }
  return folders;
}

Result<models::Folder> get_folder(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  return read_owned_folder(*db, id, *owner);
}

Result<models::Folder> create_folder(const models::CreateFolderInput& input) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // The id is made here, so the folder can be returned without reading it back. A missing sort
  // order becomes 0.
  models::Folder folder{new_id("folder-"), input.name, input.sort_order.value_or(0)};
  auto stmt = db->prepare("INSERT INTO folders (id, name, sort_order, owner_id) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return fail(stmt.error());
  if (auto done = stmt->bind_all(folder.id, folder.name, folder.sort_order, *owner).run(); !done) return fail(done.error());
  return folder;
}

Result<models::Folder> update_folder(const std::string& id, const models::UpdateFolderInput& input) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto folder = read_owned_folder(*db, id, *owner);
  // Ends here when the owner has no such folder, so the UPDATE runs only after the row was found.
  // Fields absent from the input keep the values just read: with only a name given, the old sort
  // order is written back.
  if (!folder) return folder;
  if (input.name) folder->name = *input.name;
  if (input.sort_order) folder->sort_order = *input.sort_order;
  folder->id = id;
  auto stmt = db->prepare("UPDATE folders SET name = ?1, sort_order = ?2 WHERE id = ?3 AND owner_id = ?4");
  if (!stmt) return fail(stmt.error());
  if (auto done = stmt->bind_all(folder->name, folder->sort_order, id, *owner).run(); !done) return fail(done.error());
  return folder;
}

Status delete_folder(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // Only the folders row is named here; the snippets table is not touched by this statement.
  auto stmt = db->prepare("DELETE FROM folders WHERE id = ?1 AND owner_id = ?2");
  if (!stmt) return fail(stmt.error());
  return stmt->bind_all(id, *owner).run();
}

Result<std::int32_t> get_folder_snippet_count(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto stmt = db->prepare("SELECT COUNT(*) FROM snippets WHERE folder_id = ?1 AND owner_id = ?2");
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(id, *owner);
  // COUNT(*) yields one row even when nothing matches, so an unknown folder or one of another
  // owner counts 0 instead of failing.
  if (auto found = db::step_single_row(*stmt); !found) return fail(found.error());
  return db::read_int32(*stmt, 0);
}

}  // namespace tessary::commands
