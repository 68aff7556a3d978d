/*
 * Answers library searches from an in-memory snapshot of one owner's snippets instead of querying
 * the tables for each search. Both public functions go through answer(), which finds the owner,
 * gets a current snapshot under the database lock, then picks positions after releasing it: the
 * browse order when the query has no keywords, index hits otherwise. Positions are subscripts into
 * the snapshot's snippet vector, so that vector must keep its order once the index is built. A
 * single snapshot is cached, and it is replaced as a whole, not updated in place.
 */
#include "commands/search.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "commands/keyword_index.hpp"
#include "commands/search_text.hpp"
#include "commands/snippet_rows.hpp"
#include "commands/user_context.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace tessary::commands {
namespace {

// Shared between threads as const once published. Only the lazily written JSON texts change after
// that, which is why they are mutable and have their own synchronisation.
struct LibrarySnapshot {
 public:
  std::string owner;
  std::uint64_t change_count = 0;
  std::int64_t data_version = 0;
  std::vector<models::SnippetWithTags> snippets;  // pinned first, then newest (keyword order)
  KeywordIndex index;
  std::vector<std::size_t> browse_order;  // pinned first, then most used, then newest

  // The JSON text of every snippet, written once by the first browse: a browse answer is then
  // the join of these texts. Keyword answers use them once they exist.
  const std::vector<std::string>& json_texts() const {
    // Concurrent first browses wait here until one of them has written all the texts.
    std::call_once(texts_once_, [this] {
      texts_.reserve(snippets.size());
      for (const auto& snippet : snippets) texts_.push_back(models::to_json_text(snippet));
      // Set after the last push_back: the release store pairs with the acquire load below, so a
      // reader that sees true also sees the complete vector.
      texts_ready_.store(true, std::memory_order_release);
    });
    return texts_;
  }
  // Returns null instead of writing the texts, so a keyword search does not pay for serialising
  // the whole library.
  const std::vector<std::string>* json_texts_if_written() const {
    return texts_ready_.load(std::memory_order_acquire) ? &texts_ : nullptr;
  }

 private:
  mutable std::once_flag texts_once_;
  mutable std::atomic<bool> texts_ready_{false};
  mutable std::vector<std::string> texts_;
};

std::mutex g_snapshot_mutex;  // taken only while the database lock is held
std::shared_ptr<const LibrarySnapshot> g_snapshot;

// SQLite changes this value when another connection commits, but not for writes on this same
// connection. That is why the snapshot also carries a change count.
Result<std::int64_t> read_data_version(sqlite::Database& db) {
  auto stmt = db.prepare("PRAGMA data_version");
  if (!stmt) return fail(stmt.error());
  if (auto row = db::step_single_row(*stmt); !row) return fail(row.error());
  return stmt->column_int(0);
}

// Leaves change_count and data_version at zero for the caller to fill in. A failing statement
// drops the partial snapshot, and the cached one stays in place.
Result<std::shared_ptr<const LibrarySnapshot>> build_snapshot(sqlite::Database& db, const std::string& owner) {
  auto snapshot = std::make_shared<LibrarySnapshot>();
  snapshot->owner = owner;

  auto rows = db.prepare("SELECT " + snippet_columns() +
                         " FROM snippets WHERE owner_id = ?1 ORDER BY is_pinned DESC, updated_at DESC");
  if (!rows) return fail(rows.error());
  rows->bind(1, owner);
  std::unordered_map<std::string, std::size_t> position;
  while (true) {
    auto row = rows->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto snippet = read_snippet_row(*rows);
    if (!snippet) return fail(snippet.error());
    models::SnippetWithTags item;
    static_cast<models::Snippet&>(item) = std::move(*snippet);
    snapshot->snippets.push_back(std::move(item));
  }
  // The statement orders by the stored flag; answers order by its meaning (any non-zero value is
  // pinned), newest first within each group. Identical for ordinary rows.
  std::stable_sort(snapshot->snippets.begin(), snapshot->snippets.end(), [](const auto& a, const auto& b) {
    // For example, stored flags 2 and 1 both mean pinned, but the statement puts the 2 first even
    // when it is older; here they tie and updated_at decides.
    if (a.is_pinned != b.is_pinned) return a.is_pinned;
    return a.updated_at > b.updated_at;
  });
  // Must follow the sort, since positions taken earlier would point at other snippets.
  for (std::size_t i = 0; i < snapshot->snippets.size(); ++i) position.emplace(snapshot->snippets[i].id, i);

  // All links of the owner's snippets in one query, each snippet's ids in tag-id order (the order
  // of the link table's key, which a per-snippet look-up also yields).
  auto links = db.prepare(
      "SELECT st.snippet_id, st.tag_id FROM snippet_tags st JOIN snippets s ON s.id = st.snippet_id "
      "WHERE s.owner_id = ?1 ORDER BY st.snippet_id, st.tag_id");
  if (!links) return fail(links.error());
  links->bind(1, owner);
  while (true) {
    auto row = links->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto snippet_id = db::read_text(*links, 0);
    auto tag_id = db::read_text(*links, 1);
    if (!snippet_id || !tag_id) continue;
    if (auto found = position.find(*snippet_id); found != position.end()) {
      snapshot->snippets[found->second].tag_ids.push_back(std::move(*tag_id));
    }
  }

  std::unordered_map<std::string, std::string> tag_names;
  auto tags = db.prepare("SELECT id, name FROM tags");
  if (!tags) return fail(tags.error());
  while (true) {
    auto row = tags->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = db::read_text(*tags, 0);
    auto name = db::read_text(*tags, 1);
    if (id && name) tag_names.emplace(std::move(*id), std::move(*name));
  }

  // One entry per snippet in the same order, so a position found by the index is also a position
  // in snippets. A tag id without a name stays in tag_ids but adds nothing to search.
  std::vector<SearchFields> fields;
  fields.reserve(snapshot->snippets.size());
  for (const auto& snippet : snapshot->snippets) {
    SearchFields entry{snippet.title, snippet.command, snippet.notes, {}};
    for (const auto& tag_id : snippet.tag_ids) {
      if (auto name = tag_names.find(tag_id); name != tag_names.end()) entry.tag_names.push_back(name->second);
    }
    fields.push_back(std::move(entry));
  }
  snapshot->index = KeywordIndex(fields);

  // A snippet without usages counts as 0 and is still listed. With flags 1 and 0, a pinned snippet
  // used 0 times comes before an unpinned one used 40 times.
  auto browse = db.prepare(
      "SELECT s.id FROM snippets s WHERE s.owner_id = ?1 ORDER BY s.is_pinned DESC, "
      "(SELECT COUNT(*) FROM usages u WHERE u.snippet_id = s.id) DESC, s.updated_at DESC");
  if (!browse) return fail(browse.error());
  browse->bind(1, owner);
  while (true) {
    auto row = browse->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto found = position.find(browse->column_text(0)); found != position.end()) {
      snapshot->browse_order.push_back(found->second);
    }
  }
  return std::shared_ptr<const LibrarySnapshot>(std::move(snapshot));
}

// The snapshot of the owner's library as it stands now, rebuilt when anything changed.
Result<std::shared_ptr<const LibrarySnapshot>> current_snapshot(sqlite::Database& db, const std::string& owner) {
  auto version = read_data_version(db);
  if (!version) return fail(version.error());
  // Both markers are read before the build. If a write lands while the tables are being read, the
  // snapshot carries the older marker and the next call rebuilds it.
  const std::uint64_t changes = db::library_change_count();
  std::lock_guard guard(g_snapshot_mutex);
  if (g_snapshot && g_snapshot->owner == owner && g_snapshot->change_count == changes &&
      g_snapshot->data_version == *version) {
    return g_snapshot;
  }
  auto built = build_snapshot(db, owner);
  if (!built) return built;
  // The cast is valid because the object was created non-const, and nobody else holds it until it
  // is published below.
  auto fresh = std::const_pointer_cast<LibrarySnapshot>(*built);
  fresh->change_count = changes;
  fresh->data_version = *version;
  g_snapshot = fresh;
  return g_snapshot;
}

// Keeps the snapshot alive beside its positions, which mean nothing against a later one.
struct Answer {
  std::shared_ptr<const LibrarySnapshot> snapshot;
  std::vector<std::size_t> positions;
};

Result<Answer> answer(std::string_view query, bool* browsing = nullptr) {
  auto owner = get_current_owner_id();
  if (!owner) return fail(owner.error());
  std::shared_ptr<const LibrarySnapshot> snapshot;
  {
    auto db = db::lock_database();
    auto current = current_snapshot(*db, *owner);
    if (!current) return fail(current.error());
    snapshot = std::move(*current);
  }
  const auto keywords = split_keywords(query);
  if (browsing != nullptr) *browsing = keywords.empty();
  // Browsing returns the whole library; the result limit is passed only to keyword searches.
  if (keywords.empty()) return Answer{snapshot, snapshot->browse_order};
  auto positions = snapshot->index.find(keywords, kMaxKeywordResults);
  return Answer{snapshot, std::move(positions)};
}

}  // namespace

Result<std::vector<models::SnippetWithTags>> search_snippets(std::string_view query) {
  auto found = answer(query);
  if (!found) return fail(found.error());
  std::vector<models::SnippetWithTags> list;
  list.reserve(found->positions.size());
  for (std::size_t position : found->positions) list.push_back(found->snapshot->snippets[position]);
  return list;
}

Result<std::string> search_snippets_json(std::string_view query) {
  bool browsing = false;
  auto found = answer(query, &browsing);
  if (!found) return fail(found.error());
  const LibrarySnapshot& snapshot = *found->snapshot;
  const auto* texts = browsing ? &snapshot.json_texts() : snapshot.json_texts_if_written();
  std::string text;
  if (texts != nullptr) {
    // Two brackets plus one byte per text for commas. Texts of 10, 20 and 30 bytes reserve 65 and
    // fill 64, as three texts need two commas.
    std::size_t size = 2 + found->positions.size();
    for (std::size_t position : found->positions) size += (*texts)[position].size();
    text.reserve(size);
  }
  text += '[';
  for (std::size_t i = 0; i < found->positions.size(); ++i) {
    if (i > 0) text += ',';
    const std::size_t position = found->positions[i];
    if (texts != nullptr) {
      text += (*texts)[position];
    } else {
      models::append_json(text, snapshot.snippets[position]);
    }
  }
  text += ']';
  return text;
}

}  // namespace tessary::commands
