// How the library reads snippets: the nine columns every snippet statement selects, the row
// reader, and the tag look-ups. Callers hold the database lock; nothing here takes it.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "db/models/library.hpp"

namespace tessary::commands {

// The nine columns in reading order, prefixed with `alias.` when an alias is given.
std::string snippet_columns(const char* alias = nullptr);

// Reads one row of the nine columns. A stored variable list that does not read gives null.
Result<models::Snippet> read_snippet_row(const sqlite::Statement& row);

// The raw stored text of the variables column of the row (position 6), or nothing for NULL.
std::optional<std::string> stored_variables_text(const sqlite::Statement& row);

// The snippet's tag ids in the database's order (by tag id). A row that cannot be read is
// skipped; only preparing fails.
Result<std::vector<std::string>> get_snippet_tag_ids(sqlite::Database& db, const std::string& snippet_id);

// Names of the given tags (any owner); ids without a tag give nothing.
Result<std::vector<std::string>> get_tag_names_for_snippet(sqlite::Database& db, const std::vector<std::string>& tag_ids);

// Reads every row of a prepared, bound snippet statement and fetches each snippet's tag ids.
Result<std::vector<models::SnippetWithTags>> read_snippets_with_tags(sqlite::Database& db, sqlite::Statement& statement);

// True when `id` names a row of `table` ("folders" or "tags") owned by `owner`.
Result<bool> owned_row_exists(sqlite::Database& db, const char* table, const std::string& id, const std::string& owner);

}  // namespace tessary::commands
