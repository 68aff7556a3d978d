/*
 * Checks keyword and browse search over seeded snippets, mostly through ids(), which runs the
 * search and a separate reference search and expects equal results before it returns the ids in
 * order. add() writes rows by SQL with chosen times, pins and owners, so the expected orders are
 * fixed. Other tests change the library between searches, through the commands and through a
 * second sqlite3 process, to see that no old answer comes back. The last one compares both
 * searches on a generated library.
 */
#include "commands/search.hpp"

#include <random>

#include "commands/search_reference.hpp"
#include "commands/snippet_lists.hpp"
#include "commands/snippets.hpp"
#include "library/library_fixture.hpp"
#include "support/run_command.hpp"

namespace tessary::commands {
namespace {

class Search : public testing::LibraryTest {
 protected:
  // The texts are pasted between single quotes, so none may contain a quote. A null notes pointer
  // stores NULL, and created_at is 1 in each row, which leaves updated_at as the time that tells
  // rows apart.
  void add(const std::string& id, const std::string& title, const std::string& command, const char* notes, int pinned,
           long updated_at, const std::string& owner = "LOCAL_ANONYMOUS") {
    exec("INSERT INTO snippets (id, title, command, notes, is_pinned, created_at, updated_at, owner_id) VALUES ('" + id +
         "', '" + title + "', '" + command + "', " + (notes ? "'" + std::string(notes) + "'" : "NULL") + ", " +
         std::to_string(pinned) + ", 1, " + std::to_string(updated_at) + ", '" + owner + "')");
  }
  // A call is a check in itself: even where the returned ids are ignored, the full snippets of
  // both searches must match, order included.
  std::vector<std::string> ids(std::string_view query) {
    auto found = search_snippets(query);
    EXPECT_TRUE(found) << found.error();
    auto reference = search_snippets_reference(query);
    EXPECT_TRUE(reference) << reference.error();
    EXPECT_EQ(*found, *reference) << "query: " << query;
    std::vector<std::string> out;
    for (const auto& snippet : *found) out.push_back(snippet.id);
    return out;
  }
};

TEST_F(Search, KeywordCases) {
  add("snp-deploy", "Deploy Service", "kubectl apply -f deploy.yaml", "rolls the ÜBER nodes", 0, 10);
  add("snp-logs", "Tail logs", "KUBECTL logs -f pod", nullptr, 0, 20);
  add("snp-pinned", "Disk usage", "df -h", nullptr, 1, 5);
  // This row matches kubectl, is pinned and is the newest, so it would come first if the owner
  // were not checked.
  add("snp-other", "kubectl elsewhere", "kubectl", nullptr, 1, 99, "user-2");
  exec("INSERT INTO tags (id, name) VALUES ('tag-k8s', 'Kubernetes-prod');"
       "INSERT INTO snippet_tags VALUES ('snp-pinned', 'tag-k8s')");
  struct Case { std::string query; std::vector<std::string> expected; };
  for (const auto& c : std::vector<Case>{
           {"kubectl", {"snp-logs", "snp-deploy"}},               // newest first, case ignored
           {"  kubectl    apply ", {"snp-deploy"}},               // every keyword must occur
           {"über", {"snp-deploy"}},                               // notes, Unicode case
           {"deploy über", {"snp-deploy"}},                        // different fields
           {"kube", {"snp-pinned", "snp-logs", "snp-deploy"}},     // tag-name prefix; pinned first
           {"nothing-matches", {}},
           {"\u3000kubectl\u00A0logs", {"snp-logs"}},              // Unicode white space
       }) {
    EXPECT_EQ(ids(c.query), c.expected) << c.query;
  }
}

TEST_F(Search, BrowseModeOrdersByPinThenUseThenNewest) {
  // The times run against the expected order: snp-pin is the oldest, and snp-used5 at time 1 beats
  // snp-used2 at time 50 by five uses to two. snp-new0 and snp-old0 have no uses, so 60 against 40
  // decides.
  add("snp-used5", "a", "a", nullptr, 0, 1);
  add("snp-used2", "b", "b", nullptr, 0, 50);
  add("snp-pin", "c", "c", nullptr, 1, 0);
  add("snp-new0", "d", "d", nullptr, 0, 60);
  add("snp-old0", "e", "e", nullptr, 0, 40);
  // The last value gives the usage an owner other than the snippet's, and the use counts all the
  // same.
  for (int i = 0; i < 5; ++i) exec("INSERT INTO usages VALUES ('u5-" + std::to_string(i) + "', 'snp-used5', 'copy', 1, 'user-9')");
  for (int i = 0; i < 2; ++i) exec("INSERT INTO usages VALUES ('u2-" + std::to_string(i) + "', 'snp-used2', 'copy', 1, 'x')");
  const std::vector<std::string> order = {"snp-pin", "snp-used5", "snp-used2", "snp-new0", "snp-old0"};
  EXPECT_EQ(ids(""), order);
  EXPECT_EQ(ids(" \t\n"), order);
}

TEST_F(Search, KeywordModeStopsAtFiftyPinnedFirst) {
  // Pins 0, 6, up to 54, ten of the 60. With times of 1000 + i, snippet 59 is the newest without a
  // pin and lands at index 10, right behind the pinned ones.
  for (int i = 0; i < 60; ++i) add("snp-" + std::to_string(i), "echo " + std::to_string(i), "echo", nullptr, i % 6 == 0, 1000 + i);
  const auto found = ids("echo");
  ASSERT_EQ(found.size(), 50u);
  EXPECT_EQ(found.front(), "snp-54");  // the newest pinned
  EXPECT_EQ(found[10], "snp-59");      // ten pinned, then the newest unpinned
  EXPECT_EQ(ids("").size(), 60u);      // browse mode has no cap
}

TEST_F(Search, MalformedVariablesAreAnsweredAsNull) {
  add("snp-1", "vars", "echo", nullptr, 0, 1);
  // A variables text that is not JSON must neither fail the search nor hide the snippet.
  exec("UPDATE snippets SET variables = 'not json'");
  auto found = search_snippets("vars");
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].variables, std::nullopt);
}

// Answers follow every change: our own writes and commits by another program on the same file.
TEST_F(Search, NeverAnswersFromAStaleSnapshot) {
  auto created = create_snippet({"first", "echo one"});
  // This first search could leave a stored answer behind; the steps below would then miss the new
  // title or the new row.
  EXPECT_EQ(ids("echo").size(), 1u);
  ASSERT_TRUE(record_usage({created->id, "copy"}));
  models::UpdateSnippetInput rename;
  rename.title = "renamed";
  ASSERT_TRUE(update_snippet(created->id, rename));
  EXPECT_EQ(search_snippets("renamed")->size(), 1u);
  // The insert is committed by another process, so no write path of this one can announce the
  // change. Its updated_at of 2 is far older than the created snippet's, which puts snp-cli
  // second.
  auto outside = testing::run_sqlite3(home_.db_path().string(),
                                      "INSERT INTO snippets (id, title, command, created_at, updated_at) "
                                      "VALUES ('snp-cli', 'from cli', 'echo two', 1, 2);");
  ASSERT_EQ(outside.exit_code, 0) << outside.err;
  EXPECT_EQ(ids("echo"), (std::vector<std::string>{created->id, "snp-cli"}));
  // The snippets table is untouched here, yet the answer must become empty, because both rows
  // belong to the anonymous owner.
  exec("UPDATE current_user SET user_id = 'user-2'");
  EXPECT_TRUE(ids("echo").empty());
}

// Random libraries: the fast search and the plain reference answer the same, in the same order.
TEST_F(Search, AgreesWithTheReferenceOnGeneratedLibraries) {
  std::mt19937 random(7);
  // The capital Greek word ends in a sigma, whose lower-case form at the end of a word differs
  // from the one inside it, so simple and full case mapping can disagree on it.
  const std::vector<std::string> words = {"git", "Docker", "ps", "grep", "Über", "über", "ΣΊΣΥΦΟΣ", "kube", "logs", "-f"};
  auto phrase = [&](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? " " : "") + words[random() % words.size()];
    return text;
  };
  for (int t = 0; t < 8; ++t) exec("INSERT INTO tags (id, name) VALUES ('tag-" + std::to_string(t) + "', '" + phrase(1) + "')");
  for (int i = 0; i < 300; ++i) {
    const std::string id = "snp-" + std::to_string(i);
    // 300 snippets share 40 possible times, so ties are certain and their order is compared too.
    // The compiler chooses the order in which these arguments draw from the generator, so the same
    // seed may give another library elsewhere.
    add(id, phrase(2), phrase(3), random() % 3 ? nullptr : "some notes git", random() % 7 == 0,
        static_cast<long>(random() % 40));
    // The bound is drawn anew before each pass and is at most 2, so a snippet gets two tags at the
    // most. OR IGNORE covers the same tag drawn twice.
    for (int t = 0; t < static_cast<int>(random() % 3); ++t) {
      exec("INSERT OR IGNORE INTO snippet_tags VALUES ('" + id + "', 'tag-" + std::to_string(random() % 8) + "')");
    }
    if (random() % 4 == 0) exec("INSERT INTO usages VALUES ('u-" + id + "', '" + id + "', 'copy', 1, 'x')");
  }
  // Six of the 60 queries are empty and test browse mode; the others have one word for even q and
  // two for odd q.
  for (int q = 0; q < 60; ++q) ids(q % 10 == 0 ? "" : phrase(1 + q % 2));
}

}  // namespace
}  // namespace tessary::commands
