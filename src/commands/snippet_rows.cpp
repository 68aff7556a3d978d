/*
 * Turns rows of snippet statements into model values and looks up what belongs to them. The column
 * list and the row reader form one contract by position: a statement that selects the list can be
 * handed to the reader, which picks columns by number. The list reader steps the statement,
 * converts the row it stands on and runs a second statement for that snippet's tag ids before it
 * steps on. The functions borrow the caller's database and statement, and a failed preparation is
 * passed back as a failed result.
 */
#include "commands/snippet_rows.hpp"

#include "db/models/snippet_variables.hpp"
#include "db/row_reader.hpp"

namespace tessary::commands {

std::string snippet_columns(const char* alias) {
  // With "s" the list begins "s.id, s.title"; with null it begins "id, title". Moving an entry
  // shifts the numbers 0 to 8 in read_snippet_row and the 6 in stored_variables_text, so these
  // change together.
  const std::string p = alias != nullptr ? std::string(alias) + "." : "";
  return p + "id, " + p + "title, " + p + "command, " + p + "folder_id, " + p + "notes, " + p + "is_pinned, " + p +
         "variables, " + p + "created_at, " + p + "updated_at";
}

std::optional<std::string> stored_variables_text(const sqlite::Statement& row) { return row.column_optional_text(6); }

Result<models::Snippet> read_snippet_row(const sqlite::Statement& row) {
  models::Snippet snippet;
  // A column that cannot be read as optional text fails the whole row, while a text that is merely
  // no valid list does not.
  auto variables = db::read_optional_text(row, 6);
  if (!variables) return fail(variables.error());
  snippet.variables = models::variables_from_column(*variables);

  auto id = db::read_text(row, 0);
  if (!id) return fail(id.error());
  auto title = db::read_text(row, 1);
  if (!title) return fail(title.error());
  auto command = db::read_text(row, 2);
  if (!command) return fail(command.error());
  auto folder = db::read_optional_text(row, 3);
  if (!folder) return fail(folder.error());
  auto notes = db::read_optional_text(row, 4);
  if (!notes) return fail(notes.error());
  auto pinned = db::read_flag(row, 5);
  if (!pinned) return fail(pinned.error());
  auto created = db::read_int64(row, 7);
  if (!created) return fail(created.error());
  auto updated = db::read_int64(row, 8);
  if (!updated) return fail(updated.error());

  snippet.id = std::move(*id);
  snippet.title = std::move(*title);
  snippet.command = std::move(*command);
  snippet.folder_id = std::move(*folder);
  snippet.notes = std::move(*notes);
  snippet.is_pinned = *pinned;
  snippet.created_at = *created;
  snippet.updated_at = *updated;
  return snippet;
}

Result<std::vector<std::string>> get_snippet_tag_ids(sqlite::Database& db, const std::string& snippet_id) {
  auto stmt = db.prepare("SELECT tag_id FROM snippet_tags WHERE snippet_id = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, snippet_id);
  std::vector<std::string> ids;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;  // a failure part way ends the list with what was read
    if (auto id = db::read_text(*stmt, 0)) ids.push_back(std::move(*id));
  }
  return ids;
}

Result<std::vector<std::string>> get_tag_names_for_snippet(sqlite::Database& db, const std::vector<std::string>& tag_ids) {
  std::vector<std::string> names;
  // No ids means no names, so nothing is prepared and the code below can count on at least one
  // placeholder.
  if (tag_ids.empty()) return names;
  std::string sql = "SELECT name FROM tags WHERE id IN (";
  // Three ids give "?1, ?2, ?3". Just the numbers enter the SQL text; the ids are bound as values,
  // with tag_ids[0] going to ?1 because SQLite counts parameters from 1.
  for (std::size_t i = 0; i < tag_ids.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 1);
  sql += ")";
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  for (std::size_t i = 0; i < tag_ids.size(); ++i) stmt->bind(static_cast<int>(i + 1), tag_ids[i]);
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto name = db::read_text(*stmt, 0)) names.push_back(std::move(*name));
  }
  return names;
}

Result<std::vector<models::SnippetWithTags>> read_snippets_with_tags(sqlite::Database& db, sqlite::Statement& statement) {
  std::vector<models::SnippetWithTags> list;
  while (true) {
    auto row = statement.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto snippet = read_snippet_row(statement);
    if (!snippet) return fail(snippet.error());
    auto tags = get_snippet_tag_ids(db, snippet->id);
    if (!tags) return fail(tags.error());
    models::SnippetWithTags item;
    // Assigning through the base reference fills the snippet part and leaves tag_ids for the next
    // line. The tag look-up above needs snippet->id, so it has to come before this move.
    static_cast<models::Snippet&>(item) = std::move(*snippet);
    item.tag_ids = std::move(*tags);
    list.push_back(std::move(item));
  }
  return list;
}

Result<bool> owned_row_exists(sqlite::Database& db, const char* table, const std::string& id, const std::string& owner) {
  // SQL cannot bind a table name, so it is joined into the text and has to be a fixed name from
  // the code; id and owner are bound.
  auto stmt = db.prepare(std::string("SELECT 1 FROM ") + table + " WHERE id = ?1 AND owner_id = ?2");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->bind_all(id, owner).step();
  if (!row) return fail(row.error());
  // Whether a row came is the answer: a missing id and an id of another owner both give false.
  return *row;
}

}  // namespace tessary::commands
