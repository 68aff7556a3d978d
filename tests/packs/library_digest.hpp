// One owner's library as text without any ids: folders, tags, and snippets with their folder's
// name and their tags' names, so that two libraries compare equal when they hold the same things.
#pragma once

#include <string>

namespace tessary::testing {

inline std::string library_digest_sql(const std::string& owner, bool with_times) {
  const std::string times = with_times ? " || '|' || s.created_at || '|' || s.updated_at" : "";
  return "SELECT 'folder|' || name || '|' || IFNULL(sort_order, 'NULL') FROM (SELECT * FROM folders WHERE owner_id = '" +
         owner + "' ORDER BY name) UNION ALL " +
         "SELECT 'tag|' || name || '|' || IFNULL(color, 'NULL') FROM (SELECT * FROM tags WHERE owner_id = '" + owner +
         "' ORDER BY name) UNION ALL " +
         "SELECT * FROM (SELECT 'snippet|' || s.title || '|' || s.command || '|' || IFNULL(s.notes, 'NULL') || '|' || "
         "s.is_pinned || '|' || IFNULL(s.variables, 'NULL') || '|' || IFNULL(f.name, 'NULL') || '|' || "
         "IFNULL((SELECT group_concat(name, ',') FROM (SELECT t.name FROM snippet_tags st JOIN tags t ON t.id = "
         "st.tag_id WHERE st.snippet_id = s.id ORDER BY t.name)), '')" +
         times + " FROM snippets s LEFT JOIN folders f ON f.id = s.folder_id WHERE s.owner_id = '" + owner +
         "' ORDER BY s.title)";
}

}  // namespace tessary::testing
