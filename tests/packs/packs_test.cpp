// Command packs through the real router and database: export, import into another owner's
// library, naming and tag matching, per-item failures, hostile content, installed-pack records.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "commands/packs.hpp"
#include "commands/user_context.hpp"
#include "db/models/snippet_variables.hpp"
#include "packs/library_digest.hpp"
#include "packs/packs_fixture.hpp"

namespace tessary::commands {
namespace {

using app::Json;
using models::SnippetVariable;
using models::VariableType;

// Drives export and import through the router for the current owner, then looks at the rows with
// SQL. Rows inserted without an owner_id are expected to belong to the anonymous owner, so a test
// that needs a second library either inserts rows with another owner_id or switches the current
// user before it imports.
class Packs : public testing::PacksTest {
 protected:
  // A folder Work with three snippets (one pinned, two sharing a tag), an empty folder, and a
  // snippet outside any folder.
  void make_library() {
    // The models' own writer makes the column text, so that export can read it back. The text is
    // spliced between single quotes in the SQL below, so the values given here must not contain
    // one.
    const std::string variables =
        models::variables_to_column_text({SnippetVariable{"db", "database", "main", {"main", "replica"}, VariableType::kText}});
    // The times fix the order the export is checked for. Inside Work the pinned snippet has the
    // oldest updated_at, 5, so only its pin can bring it to the front, and 20 against 10 shows
    // that newer snippets go before older ones. The tag db has no colour and snp-3 has no tags, so
    // null and empty values travel as well.
    exec("INSERT INTO folders (id, name, sort_order) VALUES ('folder-w', 'Work', 4), ('folder-e', 'Empty', 0);"
         "INSERT INTO tags (id, name, color) VALUES ('tag-ops', 'ops', '#ff0000'), ('tag-db', 'db', NULL);"
         "INSERT INTO snippets (id, title, command, folder_id, notes, is_pinned, variables, created_at, updated_at) "
         "VALUES ('snp-1', 'old', 'ls -la', 'folder-w', NULL, 0, NULL, 1, 10),"
         "('snp-2', 'new', 'psql {{db}}', 'folder-w', 'connects', 0, '" + variables + "', 1, 20),"
         "('snp-3', 'pinned', 'uptime', 'folder-w', NULL, 1, NULL, 1, 5),"
         "('snp-4', 'elsewhere', 'pwd', NULL, NULL, 0, NULL, 1, 1);"
         "INSERT INTO snippet_tags VALUES ('snp-1', 'tag-ops'), ('snp-2', 'tag-db'), ('snp-2', 'tag-ops');");
  }

  // Exports for whoever is the current owner. A refused export fails the test and yields a null
  // Json, so tests that expect an error go through call instead.
  Json export_folder(const std::string& id) { return call_json("export_folder_content", {{"folderId", id}}); }
  // A refusal of the whole pack fails the test here, while failures of single items come back in
  // the reply's errors list for the test to check.
  Json import_content(const Json& content) { return call_json("import_pack_content", {{"content", content}}); }

  // Times are left out because a pack snippet has no field for them, so an imported copy cannot be
  // held to the times of its source.
  std::string digest(const std::string& owner) { return query(testing::library_digest_sql(owner, false)); }

  // The snippets of `folder_name` for `owner`, without the other folders' ones.
  std::string folder_digest(const std::string& owner, const std::string& folder_name) {
    std::string out;
    for (const auto& line : split_lines(digest(owner))) {
      // The folder name has a bar on both sides because the tag names follow it, and that last
      // column is written as empty text when a snippet has no tags. The match is on the whole
      // line, so test data must not use the folder's name as a complete title, command or note.
      if (line.starts_with("snippet|") && line.find("|" + folder_name + "|") != std::string::npos) out += line + "\n";
    }
    return out;
  }

  // Rows of query output end with a newline, and the cut drops it. For "a\nb\n" the starts are 0
  // and 2, then 4, which is the size, so the loop ends with two lines and no empty third one.
  // Empty text gives no lines.
  static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // Spells out the eight keys of a pack snippet, with nulls for notes and variables. The folder
  // and tag ids are local ids, which mean something only inside the same pack, so a test may pass
  // ids that no folder or tag of the pack has.
  static Json pack_snippet(const std::string& local_id, const std::string& title, Json folder_local_id,
                           Json tag_local_ids = Json::array()) {
    return {{"localId", local_id}, {"title", title},  {"command", "echo " + title}, {"folderLocalId", folder_local_id},
            {"tagLocalIds", tag_local_ids}, {"notes", nullptr}, {"isPinned", false}, {"variables", nullptr}};
  }
};

// A round trip between two owners in one database: export as the anonymous owner, switch to
// user-b, import, and compare both libraries as text without ids. The second import at the end
// shows what is reused and what is made again.
TEST_F(Packs, ExportedFolderImportsIntoAnotherOwnersLibraryUnchanged) {
  make_library();
  const Json content = export_folder("folder-w");
  ASSERT_EQ(content["folders"].size(), 1u);
  EXPECT_EQ(content["folders"][0]["name"], "Work");
  EXPECT_EQ(content["folders"][0]["sortOrder"], 4);
  std::vector<std::string> titles;
  for (const auto& snippet : content["snippets"]) {
    titles.push_back(snippet["title"]);
    EXPECT_TRUE(snippet["localId"].get<std::string>().starts_with("local-snippet-"));
    // The local id is the prefix of 14 characters plus 36 more, 50 in all.
    EXPECT_EQ(snippet["localId"].get<std::string>().size(), std::string("local-snippet-").size() + 36);
    EXPECT_EQ(snippet["folderLocalId"], content["folders"][0]["localId"]);
  }
  // The order is part of the export: the pinned snippet first, then the others from the newest
  // updated_at to the oldest. The index checks below depend on it.
  EXPECT_EQ(titles, (std::vector<std::string>{"pinned", "new", "old"}));
  EXPECT_EQ(content["tags"].size(), 2u) << "a tag shared by two snippets is listed once";
  // Index 1 is "new", which has both tags, and index 0 is "pinned", which has none. A snippet
  // without tags has an empty list and not null.
  EXPECT_EQ(content["snippets"][1]["tagLocalIds"].size(), 2u);
  EXPECT_EQ(content["snippets"][0]["tagLocalIds"], Json::array());

  // From here on the router's commands act for user-b. The export had to come before this, since
  // folder-w belongs to the anonymous owner.
  ASSERT_TRUE(set_current_user("user-b", std::nullopt, std::nullopt));
  const Json result = import_content(content);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["snippetCount"], 3);
  EXPECT_EQ(result["tagCount"], 2);
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_TRUE(result["folderId"].get<std::string>().starts_with("folder-"));
  EXPECT_EQ(query("SELECT name FROM folders WHERE owner_id = 'user-b'"), "Work\n");
  // The source snippets also have ids that start with snp-, so the owner condition is what limits
  // the count to the imported copies.
  EXPECT_EQ(query("SELECT count(*) FROM snippets WHERE id LIKE 'snp-%' AND owner_id = 'user-b'"), "3\n");

  // The same library, apart from the snippets that were never in the folder.
  EXPECT_EQ(folder_digest("user-b", "Work"), folder_digest(kAnonymousOwner, "Work"));
  // The colour of db is still NULL after the trip, not empty text.
  EXPECT_EQ(query("SELECT name, color FROM tags WHERE owner_id = 'user-b' ORDER BY name"), "db|NULL\nops|#ff0000\n");

  // Again: a second folder, the tags found rather than made, every snippet inserted once more.
  const Json again = import_content(content);
  // tagCount counts the tags an import creates, not those it matches. Both names exist since the
  // first import, so it is 0, while snippets are not matched with earlier copies and are counted
  // in full.
  EXPECT_EQ(again["tagCount"], 0);
  EXPECT_EQ(again["snippetCount"], 3);
  EXPECT_EQ(query("SELECT name FROM folders WHERE owner_id = 'user-b' ORDER BY name"), "Work\nWork (2)\n");
  EXPECT_EQ(query("SELECT count(*) FROM tags WHERE owner_id = 'user-b'"), "2\n");
}

// Local ids are made anew for each export, so two exports can be compared only after the ids are
// taken out.
TEST_F(Packs, ExportingTwiceMakesNewLocalIdsForTheSameContent) {
  make_library();
  Json first = export_folder("folder-w");
  Json second = export_folder("folder-w");
  EXPECT_NE(first["folders"][0]["localId"], second["folders"][0]["localId"]);
  // Takes its content by value, so the caller's copy keeps its ids. The tag references cannot be
  // compared as they stand, so each list is replaced by its length, and "new" still has to show 2
  // in both exports.
  auto strip = [](Json content) {
    for (auto& folder : content["folders"]) folder.erase("localId");
    for (auto& tag : content["tags"]) tag.erase("localId");
    for (auto& snippet : content["snippets"]) {
      snippet.erase("localId");
      snippet.erase("folderLocalId");
      snippet["tagLocalIds"] = snippet["tagLocalIds"].size();
    }
    return content;
  };
  // Lists compare in order, so this also requires folders, tags and snippets to come out in the
  // same sequence both times.
  EXPECT_EQ(strip(first), strip(second));
}

TEST_F(Packs, EmptyFolderExportsAloneAndEmptyContentImportsNothing) {
  make_library();
  Json content = export_folder("folder-e");
  EXPECT_EQ(content["snippets"], Json::array());
  // The library has two tags, but no snippet in this folder uses them, so neither is exported.
  EXPECT_EQ(content["tags"], Json::array());
  EXPECT_EQ(content["folders"][0]["name"], "Empty");
  // Nothing to import counts as success, with folderId null because no folder was made. Comparing
  // the reply as text also holds its key order.
  EXPECT_EQ(call("import_pack_content", {{"content", {{"folders", Json::array()}, {"snippets", Json::array()},
                                                      {"tags", Json::array()}}}}),
            R"({"success":true,"folderId":null,"snippetCount":0,"tagCount":0,"errors":[]})");
}

// One variable of each listed type gets the same default value, so the type alone decides whether
// the value leaves the library.
TEST_F(Packs, ExportBlanksSensitiveDefaultsAndDropsUnreadableVariables) {
  std::vector<SnippetVariable> variables;
  for (auto type : {VariableType::kText, VariableType::kPassword, VariableType::kToken, VariableType::kApiKey,
                    VariableType::kSecret}) {
    variables.push_back({"v" + std::to_string(static_cast<int>(type)), std::nullopt, "hunter2", {}, type});
  }
  // The updated_at values 2 and 1 put "login" at index 0 and "broken" at index 1 of the export.
  exec("INSERT INTO folders (id, name) VALUES ('folder-s', 'Secrets');"
       "INSERT INTO snippets (id, title, command, folder_id, variables, created_at, updated_at) VALUES "
       "('snp-s', 'login', 'x', 'folder-s', '" + models::variables_to_column_text(variables) + "', 1, 2),"
       "('snp-b', 'broken', 'y', 'folder-s', 'not json', 1, 1)");
  const Json content = export_folder("folder-s");
  std::vector<Json> defaults;
  for (const auto& variable : content["snippets"][0]["variables"]) defaults.push_back(variable["defaultValue"]);
  // The plain text variable keeps its default, and the password, token, API key and secret ones
  // are exported with null.
  EXPECT_EQ(defaults, (std::vector<Json>{"hunter2", nullptr, nullptr, nullptr, nullptr}));
  // Column text that cannot be read as variables turns into null, and the snippet itself is still
  // exported.
  EXPECT_EQ(content["snippets"][1]["variables"], nullptr);
}

TEST_F(Packs, ExportTouchesOnlyTheOwnersFolderAndTags) {
  make_library();
  // The tag of user-2 is linked to snp-3, a snippet of the anonymous owner, so the link table
  // alone would lead the export to it.
  exec("INSERT INTO folders (id, name, owner_id) VALUES ('folder-x', 'Theirs', 'user-2');"
       "INSERT INTO tags (id, name, owner_id) VALUES ('tag-x', 'private', 'user-2');"
       "INSERT INTO snippet_tags VALUES ('snp-3', 'tag-x');");
  // Another owner's folder gives the same text as an id that does not exist, so the reply does not
  // reveal that the folder is there.
  EXPECT_EQ(call("export_folder_content", {{"folderId", "folder-x"}}),
            "error: Folder not found: Query returned no rows");
  EXPECT_EQ(call("export_folder_content", {{"folderId", "folder-none"}}),
            "error: Folder not found: Query returned no rows");
  const Json content = export_folder("folder-w");
  EXPECT_EQ(content["tags"].size(), 2u);
  for (const auto& tag : content["tags"]) EXPECT_NE(tag["name"], "private");
  // Index 0 is snp-3. Its reference to the other owner's tag is dropped along with the tag, so the
  // pack has no local id that points at nothing.
  EXPECT_EQ(content["snippets"][0]["tagLocalIds"], Json::array());
}

TEST_F(Packs, ImportedFolderTakesTheFirstFreeNumberedName) {
  // Work and Work (2) are taken. The name "work (3)" differs in case and the other Work (3)
  // belongs to user-2, so neither blocks Work (3). The short ids keep these rows out of the check
  // below, which finds the imported folder by its folder- prefix.
  exec("INSERT INTO folders (id, name) VALUES ('a', 'Work'), ('b', 'Work (2)'), ('c', 'work (3)');"
       "INSERT INTO folders (id, name, owner_id) VALUES ('d', 'Work (3)', 'user-2');");
  import_content({{"folders", {{{"localId", "f"}, {"name", "Work"}, {"sortOrder", 7}}}},
                  {"snippets", Json::array()},
                  {"tags", Json::array()}});
  EXPECT_EQ(query("SELECT name, sort_order FROM folders WHERE id LIKE 'folder-%'"), "Work (3)|7\n");
}

TEST_F(Packs, ImportedFolderGetsARandomSuffixWhenEveryNumberIsTaken) {
  // The recursive query yields 2 to 1000, so together with the plain name every numbered form up
  // to "Work (1000)" is taken. The ids f1 to f1000 do not match the folder- prefix used to find
  // the imported folder.
  exec("INSERT INTO folders (id, name) VALUES ('f1', 'Work');"
       "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
       "INSERT INTO folders (id, name) SELECT 'f' || i, 'Work (' || i || ')' FROM n;");
  import_content({{"folders", {{{"localId", "f"}, {"name", "Work"}, {"sortOrder", 0}}}},
                  {"snippets", Json::array()},
                  {"tags", Json::array()}});
  const std::string name = query("SELECT name FROM folders WHERE id LIKE 'folder-%'");
  // Stops the test on a wrong length before the characters are picked apart. A name such as "Work
  // (1001)" would be too short and fail here.
  ASSERT_EQ(name.size(), std::string("Work (12345678)\n").size()) << name;
  EXPECT_TRUE(name.starts_with("Work (") && name.ends_with(")\n")) << name;
  // "Work (" is 6 characters long, so the 8 characters from position 6 are the suffix, written in
  // lowercase hexadecimal.
  for (char c : name.substr(6, 8)) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << name;
}

TEST_F(Packs, PackTagsMatchTheOwnersTagsByExactName) {
  exec("INSERT INTO tags (id, name) VALUES ('tag-mine', 'ops');"
       "INSERT INTO tags (id, name, owner_id) VALUES ('tag-theirs', 'shared', 'user-2');");
  // The five references cover the ways a tag is resolved: ops matches tag-mine, OPS differs in
  // case and is created, the first "shared" is created because the existing one is another
  // owner's, the second "shared" finds the one just created, and t-unknown is in no tag entry. The
  // folder id "nowhere" is unknown as well.
  const Json result = import_content(
      {{"folders", Json::array()},
       {"snippets", {pack_snippet("s", "one", "nowhere", {"t-ops", "t-OPS", "t-new", "t-new-again", "t-unknown"})}},
       {"tags",
        {{{"localId", "t-ops"}, {"name", "ops"}, {"color", nullptr}},
         {{"localId", "t-OPS"}, {"name", "OPS"}, {"color", "#00ff00"}},
         {{"localId", "t-new"}, {"name", "shared"}, {"color", nullptr}},
         {{"localId", "t-new-again"}, {"name", "shared"}, {"color", "#0000ff"}}}}});
  EXPECT_EQ(result["tagCount"], 2) << "OPS and shared are created; ops is found";
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_EQ(result["folderId"], nullptr);
  // The unknown folder and tag ids are dropped without an error, leaving the snippet outside any
  // folder. The two local ids that lead to the same tag make one link, not two.
  EXPECT_EQ(query("SELECT s.folder_id, t.name FROM snippets s JOIN snippet_tags st ON st.snippet_id = s.id "
                  "JOIN tags t ON t.id = st.tag_id ORDER BY t.name"),
            "NULL|OPS\nNULL|ops\nNULL|shared\n");
  EXPECT_EQ(query("SELECT count(*) FROM tags WHERE owner_id = 'LOCAL_ANONYMOUS' AND name = 'shared'"), "1\n");
}

TEST_F(Packs, EachFailedItemIsListedAndTheRestIsWritten) {
  // RAISE(ABORT) undoes just the insert that set it off and leaves earlier work of an open
  // transaction in place, so each trigger stands for one item that fails while the others can
  // still be written.
  exec("CREATE TRIGGER refuse_folder BEFORE INSERT ON folders WHEN NEW.name = 'Bad' "
       "BEGIN SELECT RAISE(ABORT, 'folder refused'); END;"
       "CREATE TRIGGER refuse_tag BEFORE INSERT ON tags WHEN NEW.name = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'tag refused'); END;"
       "CREATE TRIGGER refuse_snippet BEFORE INSERT ON snippets WHEN NEW.title = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'snippet refused'); END;");
  // The snippet "bad" is refused itself, while "ok" is sound but refers to the folder and one of
  // the tags that fail.
  const Json result = import_content(
      {{"folders", {{{"localId", "fb"}, {"name", "Bad"}, {"sortOrder", 0}}, {{"localId", "fg"}, {"name", "Good"}, {"sortOrder", 1}}}},
       {"snippets", {pack_snippet("s1", "bad", "fg", {"tb", "tf"}), pack_snippet("s2", "ok", "fb", {"tb", "tf"})}},
       {"tags", {{{"localId", "tb"}, {"name", "bad"}, {"color", nullptr}}, {{"localId", "tf"}, {"name", "fine"}, {"color", nullptr}}}}});
  EXPECT_EQ(result["success"], false);
  // Errors come in the order folders, tags, snippets, each with the kind and name of its item. One
  // of them is enough to make success false.
  EXPECT_EQ(result["errors"], (Json{"Failed to import folder 'Bad': folder refused", "Failed to import tag 'bad': tag refused",
                                    "Failed to import snippet 'bad': snippet refused"}));
  EXPECT_EQ(result["snippetCount"], 1);
  EXPECT_EQ(result["tagCount"], 1);
  // folderId names the first folder that was really written, so it passes over the refused one.
  EXPECT_EQ(query("SELECT name FROM folders WHERE id = '" + result["folderId"].get<std::string>() + "'"), "Good\n");
  // The snippet "ok" is kept without its folder and with the one tag that was written, since a
  // failed folder or tag does not take down the snippets that refer to it.
  EXPECT_EQ(query("SELECT s.title, IFNULL(s.folder_id, 'NULL'), t.name FROM snippets s "
                  "JOIN snippet_tags st ON st.snippet_id = s.id JOIN tags t ON t.id = st.tag_id"),
            "ok|NULL|fine\n");
  EXPECT_EQ(query("SELECT count(*) FROM snippets"), "1\n");
}

TEST_F(Packs, DuplicateLocalIdsNameTheLaterItem) {
  // Both folders and both tags are created, and the later entry takes over the shared local id.
  // The repeated id among the snippets does no harm, and both are inserted.
  const Json result = import_content(
      {{"folders", {{{"localId", "f"}, {"name", "A"}, {"sortOrder", 0}}, {{"localId", "f"}, {"name", "B"}, {"sortOrder", 0}}}},
       {"snippets", {pack_snippet("s", "one", "f", {"t", "t"}), pack_snippet("s", "two", "f")}},
       {"tags", {{{"localId", "t"}, {"name", "x"}, {"color", nullptr}}, {{"localId", "t"}, {"name", "y"}, {"color", nullptr}}}}});
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_EQ(result["snippetCount"], 2);
  // folderId stays with the first folder created, A, although the snippets below end up in B.
  EXPECT_EQ(query("SELECT name FROM folders WHERE id = '" + result["folderId"].get<std::string>() + "'"), "A\n");
  EXPECT_EQ(query("SELECT s.title, f.name FROM snippets s JOIN folders f ON f.id = s.folder_id ORDER BY s.title"),
            "one|B\ntwo|B\n");
  // The tag id given twice on the snippet makes a single link, to the later tag y.
  EXPECT_EQ(query("SELECT t.name FROM snippet_tags st JOIN tags t ON t.id = st.tag_id"), "y\n");
}

// One pack that must be refused as a whole, with the error text expected after "error: ". The name
// becomes part of the test's name, so it may hold only letters, digits and underscores. PrintTo
// prints just the name, because some contents are a megabyte long.
struct HostilePack {
  const char* name;
  Json content;
  std::string error;
  friend void PrintTo(const HostilePack& pack, std::ostream* out) { *out << pack.name; }
};

Json empty_pack() { return {{"folders", Json::array()}, {"snippets", Json::array()}, {"tags", Json::array()}}; }

// Puts a valid snippet in front of the changed one, so the expected messages must say snippets[1]
// and a check that looks only at the first entry would not pass. The valid one leaves out
// folderLocalId, notes and variables, which may be absent.
Json pack_with_snippet(const std::function<void(Json&)>& change) {
  Json snippet = {{"localId", "s"}, {"title", "t"}, {"command", "c"}, {"folderLocalId", nullptr},
                  {"tagLocalIds", Json::array()}, {"notes", nullptr}, {"isPinned", false}, {"variables", nullptr}};
  change(snippet);
  Json content = empty_pack();
  content["snippets"] = {{{"localId", "first"}, {"title", "t"}, {"command", "c"}, {"tagLocalIds", Json::array()},
                          {"isPinned", true}},
                         snippet};
  return content;
}

// With 10001 tags and a colour of one byte only the count is over its limit, and with 2 tags of
// 4097 bytes only the colour is, reported for the first tag at fault.
Json pack_with_tags(std::size_t count, std::size_t color_bytes) {
  Json content = empty_pack();
  for (std::size_t i = 0; i < count; ++i) {
    content["tags"].push_back({{"localId", std::to_string(i)}, {"name", "t"}, {"color", std::string(color_bytes, '#')}});
  }
  return content;
}

class HostilePacks : public testing::PacksTest, public ::testing::WithParamInterface<HostilePack> {};

TEST_P(HostilePacks, AreRefusedWithNothingWritten) {
  exec("INSERT INTO folders (id, name) VALUES ('folder-keep', 'keep')");
  EXPECT_EQ(call("import_pack_content", {{"content", GetParam().content}}), "error: " + GetParam().error);
  // The three counts are joined as text, so "100" means one folder, no tags and no snippets. The
  // folder inserted first shows that a refusal leaves existing rows alone too.
  EXPECT_EQ(query("SELECT (SELECT count(*) FROM folders) || (SELECT count(*) FROM tags) || "
                  "(SELECT count(*) FROM snippets)"),
            "100\n");
}

// Two stages refuse a pack. The messages with "Failed to import pack" come from the command's size
// checks, and each case is one past a limit, such as 4097 bytes against 4096. The messages about
// an invalid argument come from reading the JSON into records, before the import starts.
INSTANTIATE_TEST_SUITE_P(
    Packs, HostilePacks,
    ::testing::Values(
        HostilePack{"TooManyTags", pack_with_tags(10001, 1), "Failed to import pack: tags has more than 10000 entries"},
        HostilePack{"LongColour", pack_with_tags(2, 4097),
                    "Failed to import pack: tags[0].color is longer than 4096 bytes"},
        HostilePack{"LongCommand", pack_with_snippet([](Json& s) { s["command"] = std::string(1048577, 'x'); }),
                    "Failed to import pack: snippets[1].command is longer than 1048576 bytes"},
        HostilePack{"LongTitle", pack_with_snippet([](Json& s) { s["title"] = std::string(4097, 'x'); }),
                    "Failed to import pack: snippets[1].title is longer than 4096 bytes"},
        HostilePack{"ManyTagRefs",
                    pack_with_snippet([](Json& s) { s["tagLocalIds"] = std::vector<std::string>(1001, "t"); }),
                    "Failed to import pack: snippets[1].tagLocalIds has more than 1000 entries"},
        HostilePack{"LongVariableOption",
                    pack_with_snippet([](Json& s) {
                      // The first two options are short, so the message has to count through to
                      // options[2].
                      s["variables"] = {{{"name", "v"}, {"options", {"a", "b", std::string(4097, 'o')}}}};
                    }),
                    "Failed to import pack: snippets[1].variables[0].options[2] is longer than 4096 bytes"},
        HostilePack{"FoldersNull", {{"folders", nullptr}, {"snippets", Json::array()}, {"tags", Json::array()}},
                    "Command `import_pack_content` got an invalid argument `content`: invalid type: null, expected a "
                    "sequence"},
        HostilePack{"SnippetWithoutFlag", pack_with_snippet([](Json& s) { s.erase("isPinned"); }),
                    "Command `import_pack_content` got an invalid argument `content`: missing field `isPinned`"},
        HostilePack{"PinnedAsText", pack_with_snippet([](Json& s) { s["isPinned"] = "yes"; }),
                    "Command `import_pack_content` got an invalid argument `content`: invalid type: string \"yes\", "
                    "expected a boolean"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Calls the import function directly with ready-made records, which spares building and reading
// JSON for 100001 snippets.
TEST_F(Packs, TooManySnippetsAreRefusedBeforeAnythingIsWritten) {
  models::CommandPackContent content;
  // A valid folder that would be written if the limits were checked while importing, so the count
  // of 0 below shows that they are checked first.
  content.folders.push_back({"f", "Big", 0});
  content.snippets.resize(100001, models::PackSnippet{"s", "t", "c", "f", {}, std::nullopt, false, std::nullopt});
  EXPECT_EQ(import_pack_content(content).error(), "Failed to import pack: snippets has more than 100000 entries");
  EXPECT_EQ(query("SELECT count(*) FROM folders"), "0\n");
}

class InstalledPacks : public testing::PacksTest {
 protected:
  // A complete record as the interface sends it. Tests vary the id, name, time and folder, and
  // without a folder the key is sent as null.
  static Json info(const std::string& id, const std::string& name, std::int64_t at, Json folder_id = nullptr) {
    return {{"id", id}, {"cloudId", nullptr}, {"name", name}, {"source", "file"}, {"version", "1.2.3"},
            {"installedAt", at}, {"folderId", folder_id}};
  }
  // Gives "null" when the record is stored and the error text otherwise.
  std::string save(const Json& record) { return call("save_installed_pack", {{"packInfo", record}}); }
};

TEST_F(InstalledPacks, SavedReplacedListedNewestFirstAndRemoved) {
  EXPECT_EQ(save(info("installed-1", "first", 100, "folder-a")), "null");
  EXPECT_EQ(save(info("installed-2", "second", 300, "folder-a")), "null");
  // The same id replaces the whole record. No folderId is sent, so the old folder-a is cleared
  // rather than kept, which matters for the removal by folder below.
  EXPECT_EQ(save({{"id", "installed-1"}, {"name", "first v2"}, {"source", "official"}, {"cloudId", "cloud-9"},
                  {"version", "2.0.0"}, {"installedAt", 200}}),
            "null");
  EXPECT_EQ(call("get_installed_packs"),
            R"([{"id":"installed-2","cloudId":null,"name":"second","source":"file","version":"1.2.3","installedAt":300,"folderId":"folder-a"},)"
            R"({"id":"installed-1","cloudId":"cloud-9","name":"first v2","source":"official","version":"2.0.0","installedAt":200,"folderId":null}])");
  // Removing an id that is not there is no error.
  EXPECT_EQ(call("remove_installed_pack", {{"id", "installed-unknown"}}), "null");
  // Takes installed-2 away and leaves installed-1, which lost its folder when it was replaced.
  EXPECT_EQ(call("remove_installed_pack_by_folder", {{"folderId", "folder-a"}}), "null");
  EXPECT_EQ(query("SELECT id FROM installed_packs"), "installed-1\n");
  EXPECT_EQ(call("remove_installed_pack", {{"id", "installed-1"}}), "null");
  EXPECT_EQ(call("get_installed_packs"), "[]");
}

TEST_F(InstalledPacks, AnotherOwnersRecordsAreNeitherListedReplacedNorRemoved) {
  exec("INSERT INTO installed_packs (id, name, source, version, installed_at, folder_id, owner_id) VALUES "
       "('installed-x', 'theirs', 'file', '1.0.0', 5, 'folder-a', 'user-2')");
  // Saving replaces a record only for its own owner. With an id that another owner holds it fails,
  // and the row stays as it was.
  EXPECT_EQ(save(info("installed-x", "mine", 6)),
            "error: Failed to save installed pack: the id 'installed-x' belongs to another owner");
  EXPECT_EQ(call("get_installed_packs"), "[]");
  // Both removals answer as if they had worked but touch no row of user-2, which the query below
  // confirms.
  EXPECT_EQ(call("remove_installed_pack", {{"id", "installed-x"}}), "null");
  EXPECT_EQ(call("remove_installed_pack_by_folder", {{"folderId", "folder-a"}}), "null");
  EXPECT_EQ(query("SELECT name, owner_id FROM installed_packs"), "theirs|user-2\n");
  // The id is new, so the length of the name is the one reason left to refuse it.
  EXPECT_EQ(save(info("installed-y", std::string(4097, 'n'), 6)),
            "error: Failed to save installed pack: name is longer than 4096 bytes");
}

}  // namespace
}  // namespace tessary::commands
