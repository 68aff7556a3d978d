/*
 * Runs the folder, tag and settings commands against a real database, which the shared fixture
 * makes anew for each test. The three aliases name one fixture and only give the tests separate
 * suite names. Commands make the ordinary rows, while raw SQL makes those the tests need in
 * unusual states, such as another owner's rows, NULL columns or an oversized integer, and also
 * reads back what was stored. Failures are checked by their exact error text.
 */
#include "commands/folders.hpp"
#include "commands/settings.hpp"
#include "commands/snippets.hpp"
#include "commands/tags.hpp"
#include "db/models/record_json.hpp"
#include "library/library_fixture.hpp"

namespace tessary::commands {
namespace {

using Folders = testing::LibraryTest;
using Tags = testing::LibraryTest;
using SettingsRow = testing::LibraryTest;

TEST_F(Folders, CreateListUpdateDelete) {
  EXPECT_EQ(create_folder({"zeta", std::nullopt})->sort_order, 0);
  auto negative = create_folder({"neg", -3});
  ASSERT_TRUE(negative);
  // Both get order 1, and "beta" is created first, so the expected "Alpha", "beta" shows that ties
  // are settled by name and not by age. The full order is -3, 0, 1, 1.
  create_folder({"beta", 1});
  create_folder({"Alpha", 1});
  std::vector<std::string> names;
  const auto folders = get_folders();
  for (const auto& folder : *folders) names.push_back(folder.name);
  EXPECT_EQ(names, (std::vector<std::string>{"neg", "zeta", "Alpha", "beta"}));

  // Fields left unset in an update keep their stored values, so the order of -3 survives the
  // rename.
  models::UpdateFolderInput rename;
  rename.name = "renamed";
  auto updated = update_folder(negative->id, rename);
  EXPECT_EQ(updated->sort_order, -3);
  EXPECT_EQ(*get_folder(negative->id), *updated);

  models::CreateSnippetInput input{"t", "c"};
  input.folder_id = negative->id;
  auto snippet = create_snippet(input);
  EXPECT_EQ(*get_folder_snippet_count(negative->id), 1);
  ASSERT_TRUE(delete_folder(negative->id));
  // Deleting a folder keeps its snippets and only clears their link to it.
  EXPECT_EQ(get_snippet(snippet->id)->folder_id, std::nullopt);
  EXPECT_EQ(*get_folder_snippet_count(negative->id), 0);
  EXPECT_EQ(get_folder(negative->id).error(), "Query returned no rows");
  // Deleting an id that doesn't exist counts as success, unlike reading one.
  ASSERT_TRUE(delete_folder("folder-unknown"));
}

TEST_F(Folders, UnreadableRowsAndOtherOwners) {
  exec("INSERT INTO folders (id, name, sort_order) VALUES ('folder-null', 'n', NULL);"
       "INSERT INTO folders (id, name, owner_id) VALUES ('folder-x', 'x', 'user-2');");
  // The list leaves out the row it can't read instead of failing, whereas asking for that row by
  // id reports the column. Another owner's folder looks the same as a missing one.
  EXPECT_TRUE(get_folders()->empty());
  EXPECT_EQ(get_folder("folder-null").error(), "Invalid column type Null at index: 2, name: sort_order");
  EXPECT_EQ(update_folder("folder-x", {}).error(), "Query returned no rows");
}

// An unset colour leaves the stored one alone, while cleared() writes NULL; a plain optional could
// not tell the two apart.
TEST_F(Tags, ColourIsKeptClearedOrSet) {
  auto tag = create_tag({"net", "#ff0000"});
  models::UpdateTagInput rename;
  rename.name = "network";
  EXPECT_EQ(update_tag(tag->id, rename)->color, "#ff0000");
  models::UpdateTagInput clear;
  clear.color = models::Clearable<std::string>::cleared();
  EXPECT_EQ(update_tag(tag->id, clear)->color, std::nullopt);
  EXPECT_EQ(query("SELECT name, color FROM tags"), "network|NULL\n");
}

TEST_F(Tags, SortedByteWiseAndDeletedWithTheirLinks) {
  auto lower = create_tag({"alpha", std::nullopt});
  auto upper = create_tag({"Beta", std::nullopt});
  std::vector<std::string> names;
  const auto tags = get_tags();
  for (const auto& tag : *tags) names.push_back(tag.name);
  // Names are compared by byte, so "B" (66) comes before "a" (97).
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha"}));

  models::CreateSnippetInput input{"t", "c"};
  input.tag_ids = std::vector<std::string>{lower->id, upper->id};
  auto snippet = create_snippet(input);
  exec("INSERT INTO tags (id, name, owner_id) VALUES ('tag-x', 'x', 'user-2');"
       "INSERT INTO snippet_tags VALUES ('" + snippet->id + "', 'tag-x')");
  EXPECT_EQ(*get_tag_snippet_count(lower->id), 1);
  ASSERT_TRUE(delete_tag(lower->id));
  ASSERT_TRUE(delete_tag("tag-x"));  // another owner's tag: nothing happens
  // A snippet lists the ids of its linked tags whoever owns them, so tag-x still shows here
  // although get_tag refuses it. Only the deleted tag's link is gone.
  EXPECT_EQ(get_snippet(snippet->id)->tag_ids, (std::vector<std::string>{upper->id, "tag-x"}));
  EXPECT_EQ(*get_tag_snippet_count(lower->id), 0);
  EXPECT_EQ(get_tag("tag-x").error(), "Query returned no rows");
}

TEST_F(SettingsRow, FreshRowThenUpdateThenReset) {
  auto fresh = get_settings();
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->hotkey_open_library, "CommandOrControl+Shift+L");
  EXPECT_EQ(fresh->language, "zh-TW");

  models::UpdateSettingsInput change;
  change.onboarding_complete = true;
  // Negative opacity is stored as given: the command applies no range check.
  change.window_opacity = -5;
  change.ai_provider = "";
  auto updated = update_settings(change);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->ai_provider, "");
  EXPECT_EQ(updated->window_opacity, -5);
  // The update's answer shows the provider as it was passed, but a later read gives "anthropic",
  // so the returned record can differ from the next read.
  EXPECT_EQ(get_settings()->ai_provider, "anthropic");
  EXPECT_EQ(query("SELECT onboarding_complete, theme FROM settings"), "1|dark\n");

  auto reset = reset_settings();
  // A reset does not restore the fresh row exactly: the library shortcut ends in O here and in L
  // in a new database.
  EXPECT_EQ(reset->hotkey_open_library, "CommandOrControl+Shift+O");
  EXPECT_EQ(*get_settings(), *reset);
  EXPECT_EQ(models::to_json_text(*reset).substr(0, 40), R"({"defaultAction":"copy","startMinimized")");
}

// A stored integer that does not fit fails every read and every update, which writes nothing;
// only a reset repairs the row.
TEST_F(SettingsRow, AnIntegerThatDoesNotFitFailsAndIsNotOverwritten) {
  // This is 2^32, one more than 32 bits can hold. Cut down to 32 bits it would read as 0, so the
  // read reports it instead.
  exec("UPDATE settings SET window_opacity = 4294967296");
  EXPECT_EQ(get_settings().error(), "Integer 4294967296 out of range at index 5");
  models::UpdateSettingsInput change;
  change.theme = "light";
  EXPECT_EQ(update_settings(change).error(), "Integer 4294967296 out of range at index 5");
  EXPECT_EQ(query("SELECT window_opacity, theme FROM settings"), "4294967296|dark\n");
  ASSERT_TRUE(reset_settings());
  EXPECT_EQ(get_settings()->window_opacity, 100);
}

TEST_F(SettingsRow, NullColumnsReadAsDefaultsAndMissingRowFails) {
  // Unlike a folder's NULL order, a NULL setting is no error; each column has its own default.
  exec("UPDATE settings SET terminal_font_size = NULL, buddy_config = NULL, default_action = NULL");
  auto read = get_settings();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->terminal_font_size, 14);
  EXPECT_EQ(read->buddy_config, "{}");
  EXPECT_EQ(read->default_action, "copy");
  exec("DELETE FROM settings");
  EXPECT_EQ(get_settings().error(), "Query returned no rows");
  EXPECT_EQ(update_settings({}).error(), "Query returned no rows");
  // A reset succeeds without a row but does not create one, so the settings stay unreadable
  // afterwards.
  EXPECT_TRUE(reset_settings());
  EXPECT_EQ(query("SELECT count(*) FROM settings"), "0\n");
}

}  // namespace
}  // namespace tessary::commands
