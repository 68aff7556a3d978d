// The spec store through the router on a migrated database: creation with its start commit, edits,
// renames, listings, the session fallback, verifications read back and the design documents.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "specs_fixture.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using app::Json;

class SpecStoreTest : public SpecsTest {};

TEST_F(SpecStoreTest, CreateStoresTheSpecAsGivenWithItsStartCommit) {
  GitRepo repo(folder("repo"));
  repo.write("a.txt", "1\n");
  const std::string head = repo.commit("first");
  const fs::path plain = folder("plain");
  fs::create_directories(plain);
  GitRepo empty(folder("empty"));

  struct Case {
    std::string name;
    Json args;
    std::optional<std::string> start_commit;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"no project", {{"sessionId", "s1"}, {"contentMd", "  - ship it \n"}}, std::nullopt, "manual"},
      {"work tree", {{"sessionId", "s2"}, {"contentMd", "x"}, {"projectPath", repo.path()}, {"source", "design-doc"}},
       head, "design-doc"},
      {"plain folder", {{"sessionId", "s3"}, {"contentMd", "x"}, {"projectPath", plain.string()}}, std::nullopt, "manual"},
      {"repository without commits", {{"sessionId", "s4"}, {"contentMd", "x"}, {"projectPath", empty.path()}},
       std::nullopt, "manual"},
      {"missing folder", {{"sessionId", "s5"}, {"contentMd", "x"}, {"projectPath", folder("gone").string()}},
       std::nullopt, "manual"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = call("create_spec", c.args);
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ((*spec)["contentMd"], c.args["contentMd"]);
    EXPECT_EQ((*spec)["source"], c.source);
    if (c.start_commit) {
      EXPECT_EQ((*spec)["startCommit"], *c.start_commit);
    } else {
      EXPECT_TRUE((*spec)["startCommit"].is_null());
    }
    EXPECT_EQ((*spec)["createdAt"], (*spec)["updatedAt"]);
    const std::string id = (*spec)["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // What was answered is what is stored.
    auto stored = call("get_spec_by_session", Json{{"sessionId", c.args["sessionId"]}});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, *spec);
  }
}

TEST_F(SpecStoreTest, BlankContentIsRefusedAndNothingIsStored) {
  for (const char* blank : {"", " \t\n", "\u3000\u00a0"}) {
    auto created = call("create_spec", Json{{"sessionId", "s"}, {"contentMd", blank}});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Spec content cannot be empty");
  }
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM specs"), "0");
}

TEST_F(SpecStoreTest, AnswersTheRecordWithItsKeysInOrder) {
  insert_spec("spec-1", "s1", "/w/app", 2000, "'Title'", "'abcd1234'");
  auto spec = call("get_spec_by_session", Json{{"sessionId", "s1"}});
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(app::reply_to_text(*spec),
            R"({"id":"spec-1","sessionId":"s1","projectPath":"/w/app","title":"Title","contentMd":"- do it",)"
            R"("createdAt":1000,"updatedAt":2000,"source":"manual","startCommit":"abcd1234"})");
}

TEST_F(SpecStoreTest, UpdateAndRenameMoveUpdatedAt) {
  insert_spec("spec-1", "s1", "/w/app", 2000);
  ASSERT_TRUE(call("update_spec", Json{{"specId", "spec-1"}, {"contentMd", " new "}}));
  EXPECT_EQ(sql_value("SELECT content_md FROM specs WHERE id = 'spec-1'"), " new ");
  EXPECT_GT(std::stoll(sql_value("SELECT updated_at FROM specs WHERE id = 'spec-1'")), 2000);
  run_sql("UPDATE specs SET updated_at = 2000");
  ASSERT_TRUE(call("rename_spec", Json{{"specId", "spec-1"}, {"title", ""}}));
  EXPECT_EQ(sql_value("SELECT title FROM specs WHERE id = 'spec-1'"), "");
  EXPECT_GT(std::stoll(sql_value("SELECT updated_at FROM specs WHERE id = 'spec-1'")), 2000);

  auto blank = call("update_spec", Json{{"specId", "spec-1"}, {"contentMd", "\n"}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Spec content cannot be empty");
  auto missing = call("update_spec", Json{{"specId", "nope"}, {"contentMd", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Spec not found");
  auto renamed = call("rename_spec", Json{{"specId", "nope"}, {"title", "t"}});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_TRUE(renamed->is_null());
}

TEST_F(SpecStoreTest, ListsTheFiftyNewestSpecsOfExactlyThatProject) {
  std::string inserts;
  for (int i = 0; i < 60; ++i) insert_spec("spec-" + std::to_string(i), "s", "/w/app", 10000 + i);
  insert_spec("other", "s", "/w/other", 99999);
  auto listed = call("list_specs", Json{{"projectPath", "/w/app"}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 50u);
  EXPECT_EQ((*listed)[0]["id"], "spec-59");
  EXPECT_EQ((*listed)[49]["id"], "spec-10");
  auto slash = call("list_specs", Json{{"projectPath", "/w/app/"}});
  ASSERT_TRUE(slash) << slash.error();
  EXPECT_TRUE(slash->empty());
}

TEST_F(SpecStoreTest, ASessionWithoutASpecIsShownItsProjectsNewest) {
  insert_spec("old", "s-old", "/w/app", 1000);
  insert_spec("new", "s-new", "/w/app", 3000);
  insert_spec("elsewhere", "s-x", "/w/other", 9000);
  insert_spec("own-1", "s-own", "/w/app", 500);
  insert_spec("own-2", "s-own", "/w/app", 600);
  struct Case {
    Json args;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {{{"sessionId", "s-own"}, {"projectPath", "/w/app"}}, "own-2"},
      {{{"sessionId", "s-none"}, {"projectPath", "/w/app"}}, "new"},
      {{{"sessionId", "s-none"}, {"projectPath", nullptr}}, std::nullopt},
      {{{"sessionId", "s-none"}}, std::nullopt},
      {{{"sessionId", "s-none"}, {"projectPath", "/w/empty"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto spec = call("get_spec_by_session", c.args);
    ASSERT_TRUE(spec) << spec.error();
    if (c.id) {
      EXPECT_EQ((*spec)["id"], *c.id);
    } else {
      EXPECT_TRUE(spec->is_null());
    }
  }
}

TEST_F(SpecStoreTest, TheNewestVerificationIsReadBackWithItsOverrides) {
  insert_spec("spec-1", "s1", "/w/app", 1000);
  run_sql("INSERT INTO verifications (id, spec_id, session_id, created_at, overall_score, prompt_md, result_json) "
          "VALUES ('v-1', 'spec-1', 's1', 100, 40, 'p', '{}'), ('v-2', 'spec-1', 's1', 200, NULL, 'p2', 'raw');");
  auto newest = call("get_verification_by_spec", Json{{"specId", "spec-1"}});
  ASSERT_TRUE(newest) << newest.error();
  EXPECT_EQ(app::reply_to_text(*newest),
            R"({"id":"v-2","specId":"spec-1","sessionId":"s1","createdAt":200,"summaryMd":null,"overallScore":null,)"
            R"("promptMd":"p2","resultJson":"raw","statusOverrides":"{}"})");

  ASSERT_TRUE(call("save_status_overrides", Json{{"verificationId", "v-2"}, {"overridesJson", R"({"0":"met"} x)"}}));
  EXPECT_EQ((*call("get_verification_by_spec", Json{{"specId", "spec-1"}}))["statusOverrides"], R"({"0":"met"} x)");
  EXPECT_TRUE(call("save_status_overrides", Json{{"verificationId", "none"}, {"overridesJson", "{}"}}));
  auto none = call("get_verification_by_spec", Json{{"specId", "spec-2"}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());
}

TEST_F(SpecStoreTest, ListsDesignDocumentsNewestFirst) {
  const fs::path docs = home_.home() / ".gstack" / "projects" / "app";
  fs::create_directories(docs);
  const std::vector<std::pair<std::string, int>> files = {
      {"alice-main-design-20250101.md", 100}, {"bob-design-2.md", 300}, {"x-design.md", 400},
      {"y-design-notes.MD", 500},             {"z-design-a.md.bak", 600}, {"c-design-3.md", 300}};
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
  for (const auto& [name, seconds] : files) {
    write_file(docs / name, "# doc");
    fs::last_write_time(docs / name, base + std::chrono::seconds(seconds));
  }
  auto listed = call("list_design_docs", Json{{"projectSlug", "app"}});
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry["filename"]);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2], "alice-main-design-20250101.md");
  EXPECT_EQ((*listed)[0]["modifiedAt"], (*listed)[1]["modifiedAt"]);
  EXPECT_EQ((*listed)[2]["path"], (docs / "alice-main-design-20250101.md").string());
  struct stat info {};
  ASSERT_EQ(::stat((docs / "alice-main-design-20250101.md").c_str(), &info), 0);
  EXPECT_EQ((*listed)[2]["modifiedAt"], std::int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1000000);

  auto missing = call("list_design_docs", Json{{"projectSlug", "no-such-project"}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());
}

TEST_F(SpecStoreTest, RefusesASlugThatIsNotOnePathComponent) {
  fs::create_directories(home_.home() / ".gstack" / "projects");
  write_file(home_.home() / ".gstack" / "top-design-1.md", "secret");
  for (const std::string& slug : std::vector<std::string>{"", ".", "..", "../..", "a/b", "a\\b", std::string("a\0b", 3)}) {
    auto listed = call("list_design_docs", Json{{"projectSlug", slug}});
    ASSERT_FALSE(listed) << slug;
    EXPECT_EQ(listed.error(), "Invalid project slug: " + slug);
  }
}

}  // namespace
}  // namespace tessary::testing
