/*
 * Keeps the current owner's tags in the tags table. Each command first resolves the owner id, then
 * takes the database lock, and puts that id into its SQL. The order matters because the owner
 * lookup takes the same lock itself. The lock is held until the command returns, so an update's
 * read and write form one step for other users of the database.
 */
#include "commands/tags.hpp"

#include "commands/user_context.hpp"
#include "common/ids.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace tessary::commands {
namespace {

// Needs a statement that already stands on a row and selects id, name and color in that order. A
// color may be NULL, while an id or name that cannot be read fails the whole tag.
Result<models::Tag> read_tag(const sqlite::Statement& row) {
  auto id = db::read_text(row, 0);
  if (!id) return fail(id.error());
  auto name = db::read_text(row, 1);
  if (!name) return fail(name.error());
  auto color = db::read_optional_text(row, 2);
  if (!color) return fail(color.error());
  return models::Tag{std::move(*id), std::move(*name), std::move(*color)};
}

// An unknown id and a tag of another owner match no row alike, so callers cannot tell the two
// apart.
Result<models::Tag> read_owned_tag(sqlite::Database& db, const std::string& id, const std::string& owner) {
  auto stmt = db.prepare("SELECT id, name, color FROM tags WHERE id = ?1 AND owner_id = ?2");
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(id, owner);
  if (auto found = db::step_single_row(*stmt); !found) return fail(found.error());
  return read_tag(*stmt);
}

}  // namespace

Result<std::vector<models::Tag>> get_tags() {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto stmt = db->prepare("SELECT id, name, color FROM tags WHERE owner_id = ?1 ORDER BY name ASC");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, *owner);
  std::vector<models::Tag> tags;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    // A row that cannot be read as a tag is left out, and the rest of the list is still returned.
    if (auto tag = read_tag(*stmt)) tags.push_back(std::move(*tag));
  }
  return tags;
}

Result<models::Tag> get_tag(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  return read_owned_tag(*db, id, *owner);
}

Result<models::Tag> create_tag(const models::CreateTagInput& input) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // The returned tag is this same object, not a row read back, so it holds exactly the values
  // bound below.
  models::Tag tag{new_id("tag-"), input.name, input.color};
  auto stmt = db->prepare("INSERT INTO tags (id, name, color, owner_id) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return fail(stmt.error());
  if (auto done = stmt->bind_all(tag.id, tag.name, tag.color, *owner).run(); !done) return fail(done.error());
  return tag;
}

Result<models::Tag> update_tag(const std::string& id, const models::UpdateTagInput& input) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto tag = read_owned_tag(*db, id, *owner);
  if (!tag) return tag;
  tag->id = id;
  if (input.name) tag->name = *input.name;
  // A color left out of the input keeps the stored one; is_given tells that apart from a color
  // that was supplied.
  if (input.color.is_given()) tag->color = input.color.value();
  auto stmt = db->prepare("UPDATE tags SET name = ?1, color = ?2 WHERE id = ?3 AND owner_id = ?4");
  if (!stmt) return fail(stmt.error());
  if (auto done = stmt->bind_all(tag->name, tag->color, id, *owner).run(); !done) return fail(done.error());
  return tag;
}

Status delete_tag(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());
  // The links must go first: their subquery finds the owner through the tag row, so with the tag
  // already deleted it would match nothing and the links would remain. For another owner's tag
  // both statements delete nothing and the command still succeeds.
  for (const char* sql : {"DELETE FROM snippet_tags WHERE tag_id = ?1 AND tag_id IN "
                          "(SELECT id FROM tags WHERE id = ?1 AND owner_id = ?2)",
                          "DELETE FROM tags WHERE id = ?1 AND owner_id = ?2"}) {
    auto stmt = db->prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto done = stmt->bind_all(id, *owner).run(); !done) return done;
  }
  return transaction->commit();
}

Result<std::int32_t> get_tag_snippet_count(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // Ownership is tested on the snippets, not on the tag. COUNT yields one row even without
  // matches, so an unknown tag id gives 0, not an error.
  auto stmt = db->prepare(
      "SELECT COUNT(*) FROM snippet_tags st JOIN snippets s ON st.snippet_id = s.id WHERE st.tag_id = ?1 AND "
      "s.owner_id = ?2");
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(id, *owner);
  if (auto found = db::step_single_row(*stmt); !found) return fail(found.error());
  return db::read_int32(*stmt, 0);
}

}  // namespace tessary::commands
