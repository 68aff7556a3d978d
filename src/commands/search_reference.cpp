/*
 * Answers a search straight from the database under one hold of the database lock. A blank query
 * leaves filtering and order to SQL, which counts usages per snippet; any other query loads all
 * the owner's snippets, tests each against the split keywords, then sorts and cuts the survivors.
 * Both paths filter on the current owner.
 */
#include "commands/search_reference.hpp"

#include <algorithm>

#include "commands/keyword_index.hpp"
#include "commands/search.hpp"
#include "commands/search_text.hpp"
#include "commands/snippet_rows.hpp"
#include "commands/user_context.hpp"
#include "db/connection.hpp"

namespace tessary::commands {

Result<std::vector<models::SnippetWithTags>> search_snippets_reference(std::string_view query) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  auto db = db::lock_database();
  if (is_blank_query(query)) {
    auto stmt = db->prepare("SELECT " + snippet_columns("s") +
                            " FROM snippets s WHERE s.owner_id = ?1 ORDER BY s.is_pinned DESC, "
                            "(SELECT COUNT(*) FROM usages u WHERE u.snippet_id = s.id) DESC, s.updated_at DESC");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, *owner);
    return read_snippets_with_tags(*db, *stmt);
  }
  const auto keywords = split_keywords(query);
  auto stmt = db->prepare("SELECT " + snippet_columns() +
                          " FROM snippets WHERE owner_id = ?1 ORDER BY is_pinned DESC, updated_at DESC");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, *owner);
  auto all = read_snippets_with_tags(*db, *stmt);
  if (!all) return all;
  std::vector<models::SnippetWithTags> kept;
  for (auto& snippet : *all) {
    auto names = get_tag_names_for_snippet(*db, snippet.tag_ids);
    // A failed tag look-up counts as no tag names, so the snippet can still match on its other
    // fields.
    SearchFields fields{snippet.title, snippet.command, snippet.notes, names ? *names : std::vector<std::string>{}};
    if (snippet_matches_all_keywords(fields, keywords)) kept.push_back(std::move(snippet));
  }
  // The sort is stable, so snippets equal in pin state and update time keep the order the query
  // gave them.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.is_pinned != b.is_pinned) return a.is_pinned;
    return a.updated_at > b.updated_at;
  });
  // Cut only after sorting: of 60 matches the last 10 in answer order go. The blank query above
  // has no such limit.
  if (kept.size() > kMaxKeywordResults) kept.resize(kMaxKeywordResults);
  return kept;
}

}  // namespace tessary::commands
