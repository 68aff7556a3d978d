/*
 * Moves folders of snippets between the database and a portable form, and keeps the records of
 * installed packs. Export replaces database ids with local ids that only link items within the
 * pack; import reverses this, writing folders, then tags, then snippets, and filling maps from
 * local to new ids that the snippets depend on. One transaction spans the import, with a savepoint
 * around each inserted item, so a failed item is reported while the rest stay. The exported
 * functions that open the database fetch the owner id before taking the lock, and their queries
 * are limited to that owner.
 */
#include "commands/packs.hpp"

#include <fmt/format.h>

#include <map>
#include <set>

#include "commands/import_limits.hpp"
#include "commands/user_context.hpp"
#include "common/clock.hpp"
#include "common/ids.hpp"
#include "db/connection.hpp"
#include "db/models/snippet_variables.hpp"
#include "db/row_reader.hpp"

namespace tessary::commands {
namespace {

// A variable without a type counts as plain text and keeps its default. Testing for "not text"
// means that a type added to the enum later is treated as sensitive until someone decides
// otherwise.
bool is_sensitive(const std::optional<models::VariableType>& type) {
  return type && *type != models::VariableType::kText;
}

struct ExportedRow {
  std::string id;
  models::PackSnippet snippet;
};

// Columns are read by position and must stay in the order of the SELECT in export_folder_content.
// One unreadable column gives nullopt, and the caller then leaves that snippet out of the pack.
// The local id, folder link and tag links are filled in later by the caller.
std::optional<ExportedRow> read_export_row(const sqlite::Statement& row) {
  auto id = db::read_text(row, 0);
  auto title = db::read_text(row, 1);
  auto command = db::read_text(row, 2);
  auto notes = db::read_optional_text(row, 3);
  auto pinned = db::read_int64(row, 4);
  auto variables = db::read_optional_text(row, 5);
  if (!id || !title || !command || !notes || !pinned || !variables) return std::nullopt;
  ExportedRow out;
  out.id = std::move(*id);
  out.snippet.title = std::move(*title);
  out.snippet.command = std::move(*command);
  out.snippet.notes = std::move(*notes);
  out.snippet.is_pinned = *pinned == 1;
  out.snippet.variables = models::variables_from_column(*variables);
  if (out.snippet.variables) {
    for (auto& variable : *out.snippet.variables) {
      // The variable itself stays, so the command's placeholders are still described; only its
      // stored value is dropped.
      if (is_sensitive(variable.type)) variable.default_value.reset();
    }
  }
  return out;
}

// Runs before import_pack_content takes the lock or opens a transaction, so refused content costs
// no database work. A text field added to the pack format needs its own line here, or it is
// imported unchecked.
Status check_pack_limits(const models::CommandPackContent& content) {
  ImportLimitCheck check("Failed to import pack: ");
  check.folders_and_tags(content.folders, &models::PackFolder::local_id, content.tags, &models::PackTag::local_id,
                         content.snippets.size(), "localId");
  for (std::size_t i = 0; i < content.snippets.size(); ++i) {
    const auto& snippet = content.snippets[i];
    const std::string at = item_path("snippets", i);
    check.text(at + ".localId", snippet.local_id);
    check.text(at + ".title", snippet.title);
    check.text(at + ".command", snippet.command, kMaxLongTextBytes);
    check.text(at + ".folderLocalId", snippet.folder_local_id);
    check.texts(at + ".tagLocalIds", snippet.tag_local_ids, kMaxTagRefsPerSnippet);
    check.text(at + ".notes", snippet.notes, kMaxLongTextBytes);
    check.variables(at + ".variables", snippet.variables);
  }
  return check.result();
}

// Runs one item's statements inside a savepoint: a failure rolls back exactly that item.
template <typename F>
Status in_savepoint(sqlite::Database& db, F&& write) {
  // Needs a transaction already open around it: in SQLite an outermost savepoint acts as a
  // transaction of its own, and its RELEASE would commit.
  if (auto opened = db.exec("SAVEPOINT pack_item"); !opened) return opened;
  Status written = write();
  // ROLLBACK TO undoes the writes but leaves the savepoint on the stack. The RELEASE after it
  // removes it, so that the next item's savepoint does not nest inside this one.
  if (!written) {
    (void)db.exec("ROLLBACK TO pack_item");
    (void)db.exec("RELEASE pack_item");
    return written;
  }
  if (auto released = db.exec("RELEASE pack_item"); !released) {
    (void)db.exec("ROLLBACK TO pack_item");
    (void)db.exec("RELEASE pack_item");
    return released;
  }
  return {};
}

// Prepares, binds and runs one statement that returns no rows. Arguments are bound in order, so
// they must follow the numbering ?1, ?2 and so on in the SQL.
Status run_statement(sqlite::Database& db, std::string_view sql, auto&&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  return stmt->bind_all(args...).run();
}

// Positions must match the SELECT in get_installed_packs. Only the cloud id and the folder id are
// read as optional; an error in any column fails the whole record.
Result<models::InstalledPackInfo> read_installed_pack(const sqlite::Statement& row) {
  models::InstalledPackInfo info;
  auto id = db::read_text(row, 0);
  if (!id) return fail(id.error());
  auto cloud_id = db::read_optional_text(row, 1);
  if (!cloud_id) return fail(cloud_id.error());
  auto name = db::read_text(row, 2);
  if (!name) return fail(name.error());
  auto source = db::read_text(row, 3);
  if (!source) return fail(source.error());
  auto version = db::read_text(row, 4);
  if (!version) return fail(version.error());
  auto installed_at = db::read_int64(row, 5);
  if (!installed_at) return fail(installed_at.error());
  auto folder_id = db::read_optional_text(row, 6);
  if (!folder_id) return fail(folder_id.error());
  return models::InstalledPackInfo{std::move(*id),      std::move(*cloud_id), std::move(*name),
                                   std::move(*source),  std::move(*version),  *installed_at,
                                   std::move(*folder_id)};
}

}  // namespace

// The caller passes a database it has already locked. During an import the query also sees folders
// written earlier in the same transaction, so two pack folders with one name end up with different
// names.
std::string find_unique_folder_name(sqlite::Database& db, const std::string& name, const std::string& owner) {
  auto stmt = db.prepare("SELECT COUNT(*) > 0 FROM folders WHERE name = ?1 AND owner_id = ?2");
  auto taken = [&](const std::string& candidate) {
    if (!stmt) return false;  // a check that cannot run counts as free
    // The statement is reused for each candidate, and SQLite refuses new bindings on a statement
    // that has been stepped until it is reset.
    stmt->reset();
    stmt->bind_all(candidate, owner);
    if (!db::step_single_row(*stmt)) return false;
    auto answer = db::read_int64(*stmt, 0);
    return answer && *answer != 0;
  };
  if (!taken(name)) return name;
  // Numbering starts at 2 because the plain name counts as the first: with "Git" and "Git (2)"
  // taken, the result is "Git (3)".
  for (int number = 2; number <= 1000; ++number) {
    std::string candidate = fmt::format("{} ({})", name, number);
    if (!taken(candidate)) return candidate;
  }
  return fmt::format("{} ({})", name, new_uuid_v4().substr(0, 8));
}

Result<models::CommandPackContent> export_folder_content(const std::string& folder_id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();

  models::PackFolder folder;
  {
    // The owner condition makes another owner's folder look the same as a missing one, and nothing
    // of it is read.
    auto stmt = db->prepare("SELECT name FROM folders WHERE id = ?1 AND owner_id = ?2");
    if (!stmt) return fail("Folder not found: " + stmt.error());
    stmt->bind_all(folder_id, *owner);
    if (auto found = db::step_single_row(*stmt); !found) return fail("Folder not found: " + found.error());
    auto name = db::read_text(*stmt, 0);
    if (!name) return fail("Folder not found: " + name.error());
    folder.name = std::move(*name);
  }
  // The sort order is a nicety, so a failure here does not stop the export: an unreadable value
  // becomes 0, and a failed query leaves the field's default.
  if (auto stmt = db->prepare("SELECT sort_order FROM folders WHERE id = ?1 AND owner_id = ?2")) {
    stmt->bind_all(folder_id, *owner);
    if (db::step_single_row(*stmt)) folder.sort_order = db::read_int32(*stmt, 0).value_or(0);
  }
  folder.local_id = new_id("local-folder-");

  std::vector<ExportedRow> rows;
  {
    auto stmt = db->prepare(
        "SELECT id, title, command, notes, is_pinned, variables FROM snippets WHERE folder_id = ?1 AND owner_id = ?2 "
        "ORDER BY is_pinned DESC, updated_at DESC");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(folder_id, *owner);
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      // A row that cannot be converted is skipped without notice, while a failing step above ends
      // the export.
      if (auto exported = read_export_row(*stmt)) rows.push_back(std::move(*exported));
    }
  }

  // Tag links in insertion order; tags listed in the order they are first met.
  std::vector<std::vector<std::string>> links(rows.size());
  // links[i] belongs to rows[i], so `rows` must not be reordered or filtered from here on. With
  // snippets tagged A, B and B, C, `tag_order` becomes A, B, C while the links keep both pairs.
  std::vector<std::string> tag_order;
  std::set<std::string> seen_tags;
  {
    auto stmt = db->prepare("SELECT tag_id FROM snippet_tags WHERE snippet_id = ?1 ORDER BY rowid");
    if (!stmt) return fail(stmt.error());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      stmt->reset();
      stmt->bind(1, rows[i].id);
      while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto tag_id = db::read_text(*stmt, 0);
        if (!tag_id) continue;
        // insert().second is true only the first time an id is met, which keeps repeated tags out
        // of `tag_order`.
        if (seen_tags.insert(*tag_id).second) tag_order.push_back(*tag_id);
        links[i].push_back(std::move(*tag_id));
      }
    }
  }

  models::CommandPackContent content;
  // Maps a database tag id to its local id in the pack. A tag that the owner query does not return
  // gets no entry, and that absence is what drops its links in the snippet loop below.
  std::map<std::string, std::string> local_tag_ids;
  {
    // Only the owner's own tags travel; a link to another owner's tag is left out.
    auto stmt = db->prepare("SELECT id, name, color FROM tags WHERE id = ?1 AND owner_id = ?2");
    if (!stmt) return fail(stmt.error());
    for (const auto& tag_id : tag_order) {
      stmt->reset();
      stmt->bind_all(tag_id, *owner);
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) continue;
      auto name = db::read_text(*stmt, 1);
      if (!name) return fail(name.error());
      auto color = db::read_optional_text(*stmt, 2);
      if (!color) return fail(color.error());
      models::PackTag tag{new_id("local-tag-"), std::move(*name), std::move(*color)};
      local_tag_ids.emplace(tag_id, tag.local_id);
      content.tags.push_back(std::move(tag));
    }
  }

  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& snippet = rows[i].snippet;
    snippet.local_id = new_id("local-snippet-");
    snippet.folder_local_id = folder.local_id;
    for (const auto& tag_id : links[i]) {
      // Looking up instead of indexing matters: operator[] would insert an empty local id for a
      // tag that was left out.
      if (auto local = local_tag_ids.find(tag_id); local != local_tag_ids.end()) {
        snippet.tag_local_ids.push_back(local->second);
      }
    }
    content.snippets.push_back(std::move(snippet));
  }
  // The folder is moved last because the loop above still reads its local id.
  content.folders.push_back(std::move(folder));
  return content;
}

Result<models::PackImportResult> import_pack_content(const models::CommandPackContent& content) {
  if (auto checked = check_pack_limits(content); !checked) return fail(checked.error());
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto transaction = sqlite::Transaction::begin(*db);
  if (!transaction) return fail(transaction.error());

  // One time is used for the whole import, so its snippets share the same created and updated
  // values.
  const std::int64_t import_time = now_ms();
  models::PackImportResult result;
  // These maps lead from the pack's local ids to database ids. Only items that were written or
  // found are entered, so a missing entry means that the item failed or was never in the pack.
  std::map<std::string, std::string> folder_ids;
  std::map<std::string, std::string> tag_ids;

  for (const auto& folder : content.folders) {
    const std::string id = new_id("folder-");
    auto written = in_savepoint(*db, [&] {
      // The name is chosen inside the savepoint callback, just before the insert and under the
      // same lock, so no other holder of the lock can take it in between.
      const std::string name = find_unique_folder_name(*db, folder.name, *owner);
      return run_statement(*db, "INSERT INTO folders (id, name, sort_order, owner_id) VALUES (?1, ?2, ?3, ?4)", id,
                           name, folder.sort_order, *owner);
    });
    if (!written) {
      result.errors.push_back(fmt::format("Failed to import folder '{}': {}", folder.name, written.error()));
      continue;
    }
    folder_ids.insert_or_assign(folder.local_id, id);
    // With several folders in a pack, the result names the first one that was written, not the
    // first one listed.
    if (!result.folder_id) result.folder_id = id;
  }

  for (const auto& tag : content.tags) {
    // A tag the owner already has under the same name is reused with its own colour, and it does
    // not add to `tag_count`. If the lookup fails, the code goes on to insert a new tag.
    std::optional<std::string> existing;
    if (auto stmt = db->prepare("SELECT id FROM tags WHERE name = ?1 AND owner_id = ?2")) {
      stmt->bind_all(tag.name, *owner);
      if (db::step_single_row(*stmt)) {
        if (auto id = db::read_text(*stmt, 0)) existing = std::move(*id);
      }
    }
    if (existing) {
      tag_ids.insert_or_assign(tag.local_id, *existing);
      continue;
    }
    const std::string id = new_id("tag-");
    auto written = in_savepoint(*db, [&] {
      return run_statement(*db, "INSERT INTO tags (id, name, color, owner_id) VALUES (?1, ?2, ?3, ?4)", id, tag.name,
                           tag.color, *owner);
    });
    if (!written) {
      result.errors.push_back(fmt::format("Failed to import tag '{}': {}", tag.name, written.error()));
      continue;
    }
    tag_ids.insert_or_assign(tag.local_id, id);
    ++result.tag_count;
  }

  for (const auto& snippet : content.snippets) {
    const std::string id = new_id("snp-");
    // Stays null when the snippet names no folder or its folder could not be written; the snippet
    // is then still imported, outside any folder.
    std::optional<std::string> folder_id;
    if (snippet.folder_local_id) {
      if (auto found = folder_ids.find(*snippet.folder_local_id); found != folder_ids.end()) folder_id = found->second;
    }
    std::optional<std::string> variables;
    if (snippet.variables) variables = models::variables_to_column_text(*snippet.variables);
    // The snippet and its tag links share one savepoint, so a failed insert leaves no links
    // behind. The explicit return type is needed because the lambda returns both a named status
    // and empty braces.
    auto written = in_savepoint(*db, [&]() -> Status {
      if (auto inserted = run_statement(
              *db,
              "INSERT INTO snippets (id, title, command, folder_id, notes, is_pinned, variables, created_at, "
              "updated_at, owner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
              id, snippet.title, snippet.command, folder_id, snippet.notes, snippet.is_pinned, variables, import_time,
              import_time, *owner);
          !inserted) {
        return inserted;
      }
      // Two local tags may lead to the same database tag, for example when both carry the name of
      // an existing one. OR IGNORE lets a repeated link that breaks a uniqueness constraint pass
      // quietly.
      for (const auto& local : snippet.tag_local_ids) {
        auto tag = tag_ids.find(local);
        if (tag == tag_ids.end()) continue;
        // A link that cannot be written is skipped, not reported.
        (void)run_statement(*db, "INSERT OR IGNORE INTO snippet_tags (snippet_id, tag_id) VALUES (?1, ?2)", id,
                            tag->second);
      }
      return {};
    });
    if (!written) {
      result.errors.push_back(fmt::format("Failed to import snippet '{}': {}", snippet.title, written.error()));
      continue;
    }
    ++result.snippet_count;
  }

  // The commit happens even when some items failed. With three snippets of which one fails, two
  // are stored, `snippet_count` is 2 and `success` is false, so a caller must not read false as
  // "nothing was written".
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  result.success = result.errors.empty();
  return result;
}

Status save_installed_pack(const models::InstalledPackInfo& info) {
  ImportLimitCheck check("Failed to save installed pack: ");
  check.text("id", info.id);
  check.text("cloudId", info.cloud_id);
  check.text("name", info.name);
  check.text("source", info.source);
  check.text("version", info.version);
  check.text("folderId", info.folder_id);
  if (auto checked = check.result(); !checked) return checked;

  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  // The WHERE on the update turns a clash with another owner's id into a statement that succeeds
  // but changes nothing. The owner column is left out of the update, so a record keeps its owner.
  auto stmt = db->prepare(
      "INSERT INTO installed_packs (id, cloud_id, name, source, version, installed_at, folder_id, owner_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET cloud_id = excluded.cloud_id, "
      "name = excluded.name, source = excluded.source, version = excluded.version, "
      "installed_at = excluded.installed_at, folder_id = excluded.folder_id "
      "WHERE installed_packs.owner_id IS excluded.owner_id");
  if (!stmt) return fail(stmt.error());
  stmt->bind_all(info.id, info.cloud_id, info.name, info.source, info.version, info.installed_at, info.folder_id,
                 *owner);
  if (auto done = stmt->run(); !done) return done;
  // The count belongs to the latest write on this connection, so it must be read right after run()
  // and under the same lock. An insert or a permitted update gives 1, a blocked update 0.
  if (db->changes() == 0) {
    return fail(fmt::format("Failed to save installed pack: the id '{}' belongs to another owner", info.id));
  }
  return {};
}

Result<std::vector<models::InstalledPackInfo>> get_installed_packs() {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  auto stmt = db->prepare(
      "SELECT id, cloud_id, name, source, version, installed_at, folder_id FROM installed_packs WHERE owner_id = ?1 "
      "ORDER BY installed_at DESC");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, *owner);
  std::vector<models::InstalledPackInfo> packs;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // A record that cannot be read is left out so that the others still show; a failing step fails
    // the whole call.
    if (auto info = read_installed_pack(*stmt)) packs.push_back(std::move(*info));
  }
  return packs;
}

// Deleting an id that does not exist, or that belongs to another owner, matches no row and still
// returns success.
Status remove_installed_pack(const std::string& id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  return run_statement(*db, "DELETE FROM installed_packs WHERE id = ?1 AND owner_id = ?2", id, *owner);
}

// Removes every record of the owner that points at this folder, which may be more than one. The
// statement addresses only the pack records, not the folder or its snippets.
Status remove_installed_pack_by_folder(const std::string& folder_id) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  return run_statement(*db, "DELETE FROM installed_packs WHERE folder_id = ?1 AND owner_id = ?2", folder_id, *owner);
}

}  // namespace tessary::commands
