// Backup import and clearing all data through the real router and database: a backup made from
// the library's own replies restores the same library, a failure anywhere stores nothing, and
// clearing removes the library of every owner in one step while leaving everything else.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/backup.hpp"
#include "commands/folders.hpp"
#include "commands/snippets.hpp"
#include "commands/tags.hpp"
#include "commands/user_context.hpp"
#include "common/clock.hpp"
#include "packs/library_digest.hpp"
#include "packs/packs_fixture.hpp"

namespace tessary::commands {
namespace {

using app::Json;

// Sends import_data and clear_all_data through the router and checks the outcome with SQL on the
// same database. make_library fills the library, backup_from_replies builds a backup from the get
// commands, import sends it back, and digest and counts reduce the library to text that can be
// compared. The inherited call gives the reply as JSON text, or "error: " and the message.
// Failures are provoked by SQL triggers inside the database or by oversized and malformed backups,
// and the tables must then be as they were.
class Backup : public testing::PacksTest {
 protected:
  // Mixes given and omitted values: sort order, colour, notes, variables and folder are each
  // present on one row and missing on another. The result counts as 2/2/3/3, the last number being
  // two tags on the first snippet and one on the second.
  void make_library() {
    auto work = create_folder({"Work", 3});
    auto home = create_folder({"Home", std::nullopt});
    auto ops = create_tag({"ops", "#ff0000"});
    auto db_tag = create_tag({"db", std::nullopt});
    models::CreateSnippetInput first{"deploy", "kubectl apply -f {{file}}"};
    first.folder_id = work->id;
    first.notes = "careful";
    first.is_pinned = true;
    first.tag_ids = std::vector<std::string>{ops->id, db_tag->id};
    first.variables = std::vector<models::SnippetVariable>{
        {"file", "manifest", "app.yaml", {"app.yaml", "db.yaml"}, models::VariableType::kText}};
    ASSERT_TRUE(create_snippet(first));
    models::CreateSnippetInput second{"backup db", "pg_dump main"};
    second.folder_id = home->id;
    second.tag_ids = std::vector<std::string>{db_tag->id};
    ASSERT_TRUE(create_snippet(second));
    ASSERT_TRUE(create_snippet({"loose", "pwd"}));
    // Gives each snippet its own fixed times, far from the current clock: a row with rowid 1 gets
    // 1001 and 2001.
    exec("UPDATE snippets SET created_at = 1000 + rowid, updated_at = 2000 + rowid");
  }

  // The backup file as the interface writes it from the library's replies.
  Json backup_from_replies() {
    // Reads the live library, so it has to run before clear_all_data; afterwards the lists would
    // be empty.
    return {{"version", "1.0.1"},
            {"exportedAt", 123},
            {"settings", call_json("get_settings")},
            {"snippets", call_json("get_snippets")},
            {"folders", call_json("get_folders")},
            {"tags", call_json("get_tags")}};
  }

  std::string import(const Json& data) { return call("import_data", {{"importData", data}}); }
  // Compared before and after a restore, so the text must not depend on ids: an import gives its
  // rows new ones.
  std::string digest() { return query(testing::library_digest_sql(kAnonymousOwner, true)); }
  // Counts the rows of all owners, in the order folders, tags, snippets, tag links. The text ends
  // with the newline that query puts after a row.
  std::string counts() {
    return query("SELECT (SELECT count(*) FROM folders) || '/' || (SELECT count(*) FROM tags) || '/' || "
                 "(SELECT count(*) FROM snippets) || '/' || (SELECT count(*) FROM snippet_tags)");
  }

  // The id is derived from the title, so titles must differ within one backup. The times are left
  // out, and the import has to supply them.
  static Json snippet(const std::string& title, Json folder_id, Json tag_ids) {
    return {{"id", "old-" + title}, {"title", title}, {"command", "c"}, {"folderId", folder_id},
            {"isPinned", false},    {"tagIds", tag_ids}};
  }
};

TEST_F(Backup, ABackupOfTheLibraryRestoresTheSameLibrary) {
  make_library();
  const std::string before = digest();
  const Json backup = backup_from_replies();
  ASSERT_EQ(call("clear_all_data"), "null");
  EXPECT_EQ(counts(), "0/0/0/0\n");

  EXPECT_EQ(import(backup), R"({"snippetsImported":3,"foldersImported":2,"tagsImported":2})");
  EXPECT_EQ(digest(), before);
  for (const char* table : {"folders", "tags", "snippets"}) {
    // A UUID has 36 characters and four hyphens. The LIKE pattern matches five or more, so it
    // rules out ids with an extra hyphenated part. Comparing with the full count requires the form
    // of every row in the table.
    EXPECT_EQ(query(std::string("SELECT count(*) FROM ") + table + " WHERE length(id) = 36 AND id NOT LIKE '%-%-%-%-%-%'"),
              query(std::string("SELECT count(*) FROM ") + table))
        << table << " rows get bare UUIDs";
  }

  // Once more: everything twice, under new ids.
  EXPECT_EQ(import(backup), R"({"snippetsImported":3,"foldersImported":2,"tagsImported":2})");
  EXPECT_EQ(counts(), "4/4/6/6\n");
}

TEST_F(Backup, ReferencesResolveWithinTheBackupOnly) {
  // These rows exist in the library but not in the backup, so the ids f-live and t-live must not
  // resolve although the database knows them.
  exec("INSERT INTO folders (id, name) VALUES ('f-live', 'Live'); INSERT INTO tags (id, name) VALUES ('t-live', 'live')");
  // Both folders share the id f. Both are stored, and the later one wins the reference, so "twice"
  // lands in Second. Its four tag ids shrink to one link: the repeated t counts once, and t-live
  // and missing are dropped. "stray" loses its folder but is still imported.
  const Json data = {{"version", "1"},
                     {"folders", {{{"id", "f"}, {"name", "First"}}, {{"id", "f"}, {"name", "Second"}, {"sortOrder", 2}}}},
                     {"tags", {{{"id", "t"}, {"name", "tag"}, {"color", nullptr}}}},
                     {"snippets",
                      {snippet("twice", "f", {"t", "t", "t-live", "missing"}), snippet("stray", "f-live", Json::array()),
                       snippet("none", nullptr, Json::array())}}};
  EXPECT_EQ(import(data), R"({"snippetsImported":3,"foldersImported":2,"tagsImported":1})");
  // IFNULL makes a missing folder visible as text. A snippet without tags shows NULL as well,
  // since group_concat over no rows is NULL.
  EXPECT_EQ(query("SELECT s.title, IFNULL(f.name, 'NULL'), IFNULL(f.sort_order, 'NULL'), "
                  "(SELECT group_concat(t.name) FROM snippet_tags st JOIN tags t ON t.id = st.tag_id "
                  "WHERE st.snippet_id = s.id) FROM snippets s LEFT JOIN folders f ON f.id = s.folder_id ORDER BY s.title"),
            "none|NULL|NULL|NULL\nstray|NULL|NULL|NULL\ntwice|Second|2|tag\n");
  // A folder without sortOrder is stored with 0.
  EXPECT_EQ(query("SELECT name, sort_order FROM folders WHERE name = 'First'"), "First|0\n");
}

TEST_F(Backup, AbsentOrNullListsAndMissingTimes) {
  const std::int64_t start = now_ms();
  Json timed = snippet("timed", nullptr, Json::array());
  timed["createdAt"] = 42;
  timed["updatedAt"] = 43;
  // Here the folders and tags keys are absent, and in the next call they are null; both count as
  // empty lists. The tag of "a" and the folder of "b" therefore match nothing, and the snippets
  // are stored without them.
  EXPECT_EQ(import({{"version", "1"}, {"snippets", {timed, snippet("a", nullptr, {"t"}), snippet("b", "f", Json::array())}}}),
            R"({"snippetsImported":3,"foldersImported":0,"tagsImported":0})");
  EXPECT_EQ(import({{"version", "1"}, {"snippets", Json::array()}, {"folders", nullptr}, {"tags", nullptr}}),
            R"({"snippetsImported":0,"foldersImported":0,"tagsImported":0})");
  EXPECT_EQ(query("SELECT created_at, updated_at FROM snippets WHERE title = 'timed'"), "42|43\n");
  const std::string times = query("SELECT DISTINCT created_at || '|' || updated_at FROM snippets WHERE title != 'timed'");
  // stoll stops at the bar, so this is the first created_at. The comparison below then holds only
  // if DISTINCT left a single row, with both snippets sharing one time for created_at and
  // updated_at.
  const std::int64_t stamped = std::stoll(times);
  EXPECT_EQ(times, std::to_string(stamped) + "|" + std::to_string(stamped) + "\n") << "one import time for all";
  EXPECT_GE(stamped, start);
  EXPECT_LE(stamped, now_ms());
  EXPECT_EQ(counts(), "0/0/3/0\n");
}

TEST_F(Backup, RestoredRowsBelongToTheAnonymousOwnerUntilClaimed) {
  // The import does not use the signed-in user: the row goes to the anonymous owner, is absent
  // from the list of user-1 and counts as unclaimed.
  ASSERT_TRUE(set_current_user("user-1", std::nullopt, std::nullopt));
  ASSERT_EQ(import({{"version", "1"}, {"snippets", {snippet("restored", nullptr, Json::array())}}}),
            R"({"snippetsImported":1,"foldersImported":0,"tagsImported":0})");
  EXPECT_EQ(call("get_snippets"), "[]");
  EXPECT_EQ(get_unclaimed_data_counts().snippets, 1);
}

TEST_F(Backup, AFailureAnywhereStoresNothing) {
  // RAISE(ABORT) undoes only the statement that fired the trigger. The other rows disappear only
  // because the import as a whole is rolled back.
  exec("CREATE TRIGGER refuse_snippet BEFORE INSERT ON snippets WHEN NEW.title = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'snippet refused'); END;");
  // The good snippet stands before the refused one, and both use the folder and the tag, so a
  // partial import would leave something for counts to find.
  const Json data = {{"version", "1"},
                     {"folders", {{{"id", "f"}, {"name", "F"}}}},
                     {"tags", {{{"id", "t"}, {"name", "T"}}}},
                     {"snippets", {snippet("good", "f", {"t"}), snippet("bad", "f", {"t"})}}};
  EXPECT_EQ(import(data), "error: snippet refused");
  EXPECT_EQ(counts(), "0/0/0/0\n");
}

struct HostileBackup {
  const char* name;
  Json data;
  std::string error;
  // gtest prints parameter values in its output. This limits them to the case name, where the full
  // data can exceed a megabyte.
  friend void PrintTo(const HostileBackup& backup, std::ostream* out) { *out << backup.name; }
};

// Starts from a valid snippet and lets the case spoil one field, so nothing else in the backup can
// cause the refusal.
Json backup_with_snippet(const std::function<void(Json&)>& change) {
  Json snippet = {{"id", "s"}, {"title", "t"}, {"command", "c"}, {"isPinned", false}, {"tagIds", Json::array()}};
  change(snippet);
  return {{"version", "1"}, {"snippets", {snippet}}};
}

Json backup_with_folders(std::size_t count, std::size_t name_bytes) {
  Json data = {{"version", "1"}, {"snippets", Json::array()}, {"folders", Json::array()}};
  // The index serves as id, so the folders are distinct and only their number or name length
  // breaks a rule.
  for (std::size_t i = 0; i < count; ++i) data["folders"].push_back({{"id", std::to_string(i)}, {"name", std::string(name_bytes, 'n')}});
  return data;
}

class HostileBackups : public testing::PacksTest, public ::testing::WithParamInterface<HostileBackup> {};

TEST_P(HostileBackups, AreRefusedWithNothingWritten) {
  EXPECT_EQ(call("import_data", {{"importData", GetParam().data}}), "error: " + GetParam().error);
  // Counts cannot be negative, so a sum of 0 means that all three tables are empty.
  EXPECT_EQ(query("SELECT (SELECT count(*) FROM folders) + (SELECT count(*) FROM tags) + (SELECT count(*) FROM snippets)"),
            "0\n");
}

// Each size is one past its limit: 10001 folders, 4097 and 1048577 bytes, 101 variables. The path
// in the message counts from 0, so tagIds[1] is the second tag. The last three cases fail while
// the argument is decoded, so their message names the command and argument instead of the import.
// Snippets is the one list that must be present.
INSTANTIATE_TEST_SUITE_P(
    Backup, HostileBackups,
    ::testing::Values(
        HostileBackup{"TooManyFolders", backup_with_folders(10001, 1),
                      "Failed to import backup: folders has more than 10000 entries"},
        HostileBackup{"LongFolderName", backup_with_folders(1, 4097),
                      "Failed to import backup: folders[0].name is longer than 4096 bytes"},
        HostileBackup{"LongNotes", backup_with_snippet([](Json& s) { s["notes"] = std::string(1048577, 'x'); }),
                      "Failed to import backup: snippets[0].notes is longer than 1048576 bytes"},
        HostileBackup{"LongTagId",
                      backup_with_snippet([](Json& s) { s["tagIds"] = {"a", std::string(4097, 't')}; }),
                      "Failed to import backup: snippets[0].tagIds[1] is longer than 4096 bytes"},
        HostileBackup{"ManyVariables",
                      backup_with_snippet([](Json& s) { s["variables"] = Json(std::vector<Json>(101, Json::object({{"name", "v"}, {"options", Json::array()}}))); }),
                      "Failed to import backup: snippets[0].variables has more than 100 entries"},
        HostileBackup{"NoSnippets", {{"version", "1"}, {"folders", Json::array()}},
                      "Command `import_data` got an invalid argument `importData`: missing field `snippets`"},
        HostileBackup{"CreatedAtAsText", backup_with_snippet([](Json& s) { s["createdAt"] = "yesterday"; }),
                      "Command `import_data` got an invalid argument `importData`: invalid type: string "
                      "\"yesterday\", expected i64"},
        HostileBackup{"FolderIdAsNumber", backup_with_snippet([](Json& s) { s["folderId"] = 7; }),
                      "Command `import_data` got an invalid argument `importData`: invalid type: integer `7`, "
                      "expected a string"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Backup, ClearingRemovesEveryOwnersLibraryAndKeepsEverythingElse) {
  make_library();
  // Adds rows of a second owner and a usage for each snippet, all of which must go. The installed
  // pack, which points at the Work folder, the bookmark and the changed language must stay.
  exec("INSERT INTO folders (id, name, owner_id) VALUES ('folder-x', 'x', 'user-2');"
       "INSERT INTO snippets (id, title, command, created_at, updated_at, owner_id) VALUES ('snp-x', 'x', 'x', 1, 1, 'user-2');"
       "INSERT INTO usages (id, snippet_id, action, used_at) SELECT 'usage-' || id, id, 'copy', 1 FROM snippets;"
       "INSERT INTO installed_packs (id, name, source, version, installed_at, folder_id) "
       "SELECT 'installed-1', 'p', 'file', '1.0.0', 1, id FROM folders WHERE name = 'Work';"
       "INSERT INTO file_bookmarks (id, name, path) VALUES ('fbk-1', 'home', '/home');"
       "UPDATE settings SET language = 'fr';");
  // In SQL, joining text with NULL gives NULL, and group_concat over an emptied table is NULL.
  // Losing either kept table would thus change the whole string.
  const std::string kept = "SELECT (SELECT group_concat(id || folder_id) FROM installed_packs) || '|' || "
                           "(SELECT group_concat(id) FROM file_bookmarks) || '|' || (SELECT language FROM settings)";
  const std::string before = query(kept);
  // The search has to find something first, or its empty result after clearing would prove
  // nothing.
  ASSERT_NE(call("search_snippets", {{"query", ""}}), "[]");
  ASSERT_EQ(call("clear_all_data"), "null");
  EXPECT_EQ(call("search_snippets", {{"query", ""}}), "[]") << "the search sees the cleared library";
  EXPECT_EQ(counts(), "0/0/0/0\n");
  EXPECT_EQ(query("SELECT count(*) FROM usages"), "0\n");
  EXPECT_EQ(query(kept), before);
  EXPECT_EQ(call("clear_all_data"), "null") << "an empty library clears too";
}

TEST_F(Backup, ClearingIsAllOrNothing) {
  make_library();
  // Lets the clearing fail at the tags. Whatever was deleted before that point must come back, so
  // all four counts are compared and not just the tags.
  exec("CREATE TRIGGER keep_tags BEFORE DELETE ON tags BEGIN SELECT RAISE(ABORT, 'tags are kept'); END;");
  const std::string before = counts();
  EXPECT_EQ(call("clear_all_data"), "error: tags are kept");
  EXPECT_EQ(counts(), before);
}

}  // namespace
}  // namespace tessary::commands
