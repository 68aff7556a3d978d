/*
 * Checks the snippet lists (recent, pinned, by tag) and the recording of a use, which feeds the
 * recent list. Most rows are inserted by raw SQL with small fixed times, so the expected order can
 * be worked out by hand. The usage tests also look at the tables directly, to see that a refused
 * or failed recording leaves nothing behind.
 */
#include "commands/snippet_lists.hpp"

#include "commands/snippets.hpp"
#include "library/library_fixture.hpp"

namespace tessary::commands {
namespace {

using Lists = testing::LibraryTest;

// Keeps the list's order, so comparing the ids checks the sorting as well as the contents.
std::vector<std::string> ids(const Result<std::vector<models::SnippetWithTags>>& list) {
  EXPECT_TRUE(list) << list.error();
  std::vector<std::string> out;
  for (const auto& snippet : *list) out.push_back(snippet.id);
  return out;
}

TEST_F(Lists, RecentByLastUseElseLastUpdate) {
  exec("INSERT INTO snippets (id, title, command, created_at, updated_at) VALUES "
       "('snp-a', 'a', 'a', 1, 100), ('snp-b', 'b', 'b', 1, 200), ('snp-c', 'c', 'c', 1, 300);"
       "INSERT INTO usages VALUES ('u-1', 'snp-a', 'copy', 250, 'someone-else');");
  // snp-a was updated at 100 but used at 250, so the order is 300, 250, 200. The usage counts
  // although its owner is someone else.
  EXPECT_EQ(ids(get_recent_snippets(10)), (std::vector<std::string>{"snp-c", "snp-a", "snp-b"}));
  EXPECT_TRUE(ids(get_recent_snippets(0)).empty());
  // A negative limit means no limit, while 0 gives an empty list.
  EXPECT_EQ(ids(get_recent_snippets(-1)).size(), 3u);
  ASSERT_TRUE(record_usage({"snp-b", "paste"}));
  EXPECT_EQ(ids(get_recent_snippets(1)), (std::vector<std::string>{"snp-b"}));
}

TEST_F(Lists, RecordUsageWritesTheRowAndStampsTheSnippet) {
  auto created = create_snippet({"t", "c"});
  auto usage = record_usage({created->id, ""});
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_EQ(usage->id.rfind("usage-", 0), 0u);
  // The time is compared inside the SQL, so the 1 in the result means that the stored time equals
  // the returned one.
  EXPECT_EQ(query("SELECT action, used_at = " + std::to_string(usage->used_at) + ", owner_id FROM usages"),
            "|1|LOCAL_ANONYMOUS\n");
  EXPECT_EQ(get_snippet(created->id)->updated_at, usage->used_at);
}

TEST_F(Lists, RecordUsageOnlyForTheOwnersSnippets) {
  exec("INSERT INTO snippets (id, title, command, created_at, updated_at, owner_id) VALUES ('snp-x', 't', 'c', 1, 1, 'user-2')");
  EXPECT_EQ(record_usage({"snp-x", "copy"}).error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(record_usage({"snp-missing", "copy"}).error(), "FOREIGN KEY constraint failed");
  // Another owner's snippet fails just as a missing one does, and its time stays 1.
  EXPECT_EQ(query("SELECT count(*) FROM usages UNION ALL SELECT updated_at FROM snippets"), "0\n1\n");
}

// The stamp failing after the usage row was written leaves neither.
TEST_F(Lists, FailedStampRollsTheUsageBack) {
  auto created = create_snippet({"t", "c"});
  // Makes only the second step, the update of the snippet, fail.
  exec("CREATE TRIGGER refuse_stamp BEFORE UPDATE OF updated_at ON snippets BEGIN SELECT RAISE(ABORT, 'stamp refused'); END;");
  EXPECT_EQ(record_usage({created->id, "copy"}).error(), "stamp refused");
  EXPECT_EQ(query("SELECT count(*) FROM usages"), "0\n");
}

TEST_F(Lists, PinnedAndByTag) {
  exec("INSERT INTO snippets (id, title, command, is_pinned, created_at, updated_at) VALUES "
       "('snp-a', 'a', 'a', 1, 1, 10), ('snp-b', 'b', 'b', 1, 1, 20), ('snp-c', 'c', 'c', 0, 1, 30);"
       "INSERT INTO tags (id, name) VALUES ('tag-1', 't');"
       "INSERT INTO snippet_tags VALUES ('snp-a', 'tag-1'), ('snp-c', 'tag-1');");
  // Pinned snippets come latest update first (20, then 10); the tag's list does not, as snp-a at
  // 10 precedes snp-c at 30.
  EXPECT_EQ(ids(get_pinned_snippets()), (std::vector<std::string>{"snp-b", "snp-a"}));
  EXPECT_EQ(ids(get_snippets_by_tag("tag-1")), (std::vector<std::string>{"snp-a", "snp-c"}));
  EXPECT_TRUE(ids(get_snippets_by_tag("tag-none")).empty());
}

}  // namespace
}  // namespace tessary::commands
