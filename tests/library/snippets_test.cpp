/*
 * Checks creating, reading, updating, listing, pinning and deleting snippets, with query() reading
 * the stored rows where the command's answer alone would not prove what was written. Writes that
 * touch both snippets and snippet_tags are tested as one unit: a link that fails must undo the
 * snippet change too. Rows of other owners, unreadable values and refusing triggers are set up by
 * direct SQL, before the command that has to cope with them.
 */
#include "commands/snippets.hpp"

#include "commands/folders.hpp"
#include "commands/tags.hpp"
#include "commands/user_context.hpp"
#include "library/library_fixture.hpp"

namespace tessary::commands {
namespace {

using Snippets = testing::LibraryTest;
using models::Clearable;

models::SnippetVariable variable(const std::string& name) { return {name, std::nullopt, "x", {}, models::VariableType::kText}; }

TEST_F(Snippets, CreateWithOnlyTitleAndCommand) {
  auto created = create_snippet({"List", "ls -la"});
  ASSERT_TRUE(created) << created.error();
  // With a start position of 0, rfind can match at the very beginning and nowhere else, which
  // makes this a prefix test.
  EXPECT_EQ(created->id.rfind("snp-", 0), 0u);
  EXPECT_EQ(created->created_at, created->updated_at);
  EXPECT_TRUE(created->tag_ids.empty());
  // Fields left out of the input are stored as NULL, not as empty text or an empty list.
  EXPECT_EQ(query("SELECT folder_id, notes, variables, is_pinned, owner_id FROM snippets"), "NULL|NULL|NULL|0|LOCAL_ANONYMOUS\n");
  EXPECT_EQ(*get_snippet(created->id), *created);
}

TEST_F(Snippets, RepeatedTagIsStoredOnceAndAnsweredTwice) {
  auto tag = create_tag({"net", std::nullopt});
  models::CreateSnippetInput input{"Ping", "ping host"};
  input.tag_ids = std::vector<std::string>{tag->id, tag->id};
  auto created = create_snippet(input);
  ASSERT_TRUE(created) << created.error();
  // The answer repeats the list as it was given, which the single stored link could not supply.
  EXPECT_EQ(created->tag_ids, (std::vector<std::string>{tag->id, tag->id}));
  EXPECT_EQ(query("SELECT count(*) FROM snippet_tags"), "1\n");
}

// Links to a missing tag, or to a folder of another owner, fail the whole creation.
TEST_F(Snippets, CreationIsAllOrNothing) {
  exec("INSERT INTO folders (id, name, owner_id) VALUES ('folder-other', 'theirs', 'user-2')");
  auto tag = create_tag({"ok", std::nullopt});
  models::CreateSnippetInput missing_tag{"t", "c"};
  // The valid tag stands first, so its link may already be written when the missing one fails; the
  // count of zero links shows that it is undone as well.
  missing_tag.tag_ids = std::vector<std::string>{tag->id, "tag-missing"};
  EXPECT_EQ(create_snippet(missing_tag).error(), "FOREIGN KEY constraint failed");
  models::CreateSnippetInput foreign_folder{"t", "c"};
  // This folder does exist, so a key on the folder id alone would accept it. The refusal shows
  // that the owner is part of what the foreign key compares.
  foreign_folder.folder_id = "folder-other";
  EXPECT_EQ(create_snippet(foreign_folder).error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(query("SELECT count(*) FROM snippets UNION ALL SELECT count(*) FROM snippet_tags"), "0\n0\n");
}

TEST_F(Snippets, UpdateKeepsClearsOrSetsEachField) {
  auto folder = create_folder({"Ops", std::nullopt});
  auto tag = create_tag({"t", std::nullopt});
  models::CreateSnippetInput input{"Title", "cmd"};
  input.folder_id = folder->id;
  input.notes = "note";
  input.variables = std::vector{variable("host")};
  input.tag_ids = std::vector<std::string>{tag->id};
  auto created = create_snippet(input);
  ASSERT_TRUE(created);

  // An input with no field set keeps each value. updated_at may still move, and the >= below
  // allows both writes to fall on the same clock reading.
  auto kept = update_snippet(created->id, {});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->folder_id, folder->id);
  EXPECT_EQ(kept->notes, "note");
  EXPECT_EQ(kept->variables, input.variables);
  EXPECT_EQ(kept->tag_ids, input.tag_ids.value());
  EXPECT_GE(kept->updated_at, created->updated_at);
  EXPECT_EQ(kept->created_at, created->created_at);

  // An unset field keeps its value, cleared() stores NULL and a value replaces the old one. For
  // tags an empty list removes the links, which is not the same as leaving tag_ids unset.
  models::UpdateSnippetInput clear;
  clear.folder_id = Clearable<std::string>::cleared();
  clear.notes = Clearable<std::string>::cleared();
  clear.variables = Clearable<std::vector<models::SnippetVariable>>::cleared();
  clear.tag_ids = std::vector<std::string>{};
  clear.title = "New";
  auto cleared = update_snippet(created->id, clear);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*get_snippet(created->id), *cleared);
  EXPECT_EQ(query("SELECT title, folder_id, notes, variables FROM snippets"), "New|NULL|NULL|NULL\n");
  EXPECT_EQ(query("SELECT count(*) FROM snippet_tags"), "0\n");
}

// A stored list that no longer reads is answered as null but never overwritten by an update
// that does not touch it.
TEST_F(Snippets, UnreadableVariablesSurviveUnrelatedUpdates) {
  auto created = create_snippet({"t", "c"});
  // This is well-formed JSON, but the name is a number, so it fails as a list of variables and not
  // as JSON.
  exec("UPDATE snippets SET variables = '[{\"name\": 5}]'");
  EXPECT_EQ(get_snippet(created->id)->variables, std::nullopt);
  models::UpdateSnippetInput rename;
  rename.title = "renamed";
  // The update must leave the variables column alone rather than write back what it read: the read
  // gives null, which would wipe out the stored text.
  ASSERT_TRUE(update_snippet(created->id, rename));
  EXPECT_EQ(query("SELECT title, variables FROM snippets"), "renamed|[{\"name\": 5}]\n");
}

TEST_F(Snippets, FailedTagReplacementRollsTheUpdateBack) {
  auto tag = create_tag({"t", std::nullopt});
  models::CreateSnippetInput input{"Title", "cmd"};
  input.tag_ids = std::vector<std::string>{tag->id};
  auto created = create_snippet(input);
  // The trigger comes after the creation, so the first link is stored and the replacement is
  // refused. The change names the same tag again, and the error shows that its link is still
  // inserted anew.
  exec("CREATE TRIGGER refuse_links BEFORE INSERT ON snippet_tags BEGIN SELECT RAISE(ABORT, 'links refused'); END;");
  models::UpdateSnippetInput change;
  change.title = "changed";
  change.tag_ids = std::vector<std::string>{tag->id};
  EXPECT_EQ(update_snippet(created->id, change).error(), "links refused");
  // The old title and the old link must both be there, one from each table that the update writes.
  EXPECT_EQ(query("SELECT title FROM snippets UNION ALL SELECT tag_id FROM snippet_tags"), "Title\n" + tag->id + "\n");
}

TEST_F(Snippets, OtherOwnersSnippetsAreInvisible) {
  exec("INSERT INTO snippets (id, title, command, created_at, updated_at, owner_id) VALUES ('snp-x', 't', 'c', 1, 1, 'user-2')");
  EXPECT_TRUE(get_snippets(std::nullopt)->empty());
  // The error reads as if no such row existed, so it does not tell the caller that somebody else
  // owns the id.
  EXPECT_EQ(get_snippet("snp-x").error(), "Query returned no rows");
  EXPECT_EQ(update_snippet("snp-x", {}).error(), "Query returned no rows");
  EXPECT_EQ(toggle_snippet_pin("snp-x").error(), "Query returned no rows");
  // Deleting reports success even though it matched no row of this owner; the count proves that
  // the snippet is still there.
  ASSERT_TRUE(delete_snippet("snp-x"));
  EXPECT_EQ(query("SELECT count(*) FROM snippets"), "1\n");
}

TEST_F(Snippets, ListsPinnedFirstThenNewestAndFiltersByFolder) {
  auto folder = create_folder({"f", std::nullopt});
  // The pinned row has the lowest updated_at, 5, so its first place can come from nothing but the
  // pin.
  exec("INSERT INTO snippets (id, title, command, folder_id, is_pinned, created_at, updated_at) VALUES "
       "('snp-old', 'o', 'c', NULL, 0, 1, 10), ('snp-new', 'n', 'c', NULL, 0, 1, 20), "
       "('snp-pin', 'p', 'c', '" + folder->id + "', 1, 1, 5)");
  std::vector<std::string> ids;
  // The result has a name because, before C++23, a temporary dereferenced in the range-for header
  // would be destroyed before the first pass.
  const auto listed = get_snippets(std::nullopt);
  for (const auto& snippet : *listed) ids.push_back(snippet.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"snp-pin", "snp-new", "snp-old"}));
  EXPECT_EQ(get_snippets(folder->id)->size(), 1u);
  // An unknown folder id gives an empty list, not an error.
  EXPECT_TRUE(get_snippets(std::string("folder-none"))->empty());
}

TEST_F(Snippets, TogglePinTwiceRestoresTheState) {
  auto created = create_snippet({"t", "c"});
  // The command answers with the new state, not the one it found.
  EXPECT_EQ(*toggle_snippet_pin(created->id), true);
  EXPECT_EQ(*toggle_snippet_pin(created->id), false);
  EXPECT_EQ(query("SELECT is_pinned FROM snippets"), "0\n");
}

TEST_F(Snippets, UnreadableRowFailsTheList) {
  // SQLite keeps text that is no number even in an integer column, so 'soon' is stored as it is.
  // One such row fails the whole list instead of being left out of it.
  exec("INSERT INTO snippets (id, title, command, created_at, updated_at) VALUES ('snp-1', 't', 'c', 1, 'soon')");
  EXPECT_EQ(get_snippets(std::nullopt).error(), "Invalid column type Text at index: 8, name: updated_at");
}

}  // namespace
}  // namespace tessary::commands
