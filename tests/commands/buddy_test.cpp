// The companion of an account: a table pinned from an independent derivation
// (fixtures/buddy/reference.py), the rarity boundaries, and the settings file's cases.
#include "commands/buddy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "app/router.hpp"

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands {
namespace {

using testing::write_file;

// An account id with the rarity, species and shininess it must give. These are fixed expectations:
// a change to the hashing or to the order of the draws would give existing accounts another
// companion.
struct Pinned {
  const char* account_id;
  const char* rarity;
  const char* species;
  bool shiny;
};

TEST(Buddy, AccountsGiveThePinnedCompanions) {
  // Every rarity appears once plain and once shiny. The last rows cover the fallback id "anon", an
  // empty id, an id with a two-byte UTF-8 character, and one in UUID form.
  for (const Pinned& p : {
           Pinned{"acct-1", "common", "mushroom", false},       Pinned{"acct-10", "common", "cactus", true},
           Pinned{"acct-0", "uncommon", "axolotl", false},      Pinned{"acct-536", "uncommon", "penguin", true},
           Pinned{"acct-4", "rare", "turtle", false},           Pinned{"acct-598", "rare", "blob", true},
           Pinned{"acct-17", "epic", "duck", false},            Pinned{"acct-2374", "epic", "capybara", true},
           Pinned{"acct-34", "legendary", "owl", false},        Pinned{"acct-8893", "legendary", "turtle", true},
           Pinned{"anon", "common", "axolotl", false},          Pinned{"", "common", "turtle", false},
           Pinned{"user-\xC3\xBC", "rare", "goose", false},
           Pinned{"f3c2a1d0-9b8e-4c7d-a6f5-e4d3c2b1a098", "uncommon", "capybara", false},
       }) {
    const DetectedBuddy buddy = buddy_for_account(p.account_id, "Pip");
    // The name is passed through unchanged and has no part in the draw; the final true says that
    // the companion was detected.
    EXPECT_EQ(buddy, (DetectedBuddy{"Pip", p.species, p.rarity, p.shiny, true})) << p.account_id;
  }
}

TEST(Buddy, RarityChangesExactlyAtTheWeightBoundaries) {
  struct Boundary { double draw; const char* below; const char* at; };
  // The boundaries are running sums of the weights 60, 25, 10, 4 and 1 percent: 0.60 + 0.25 =
  // 0.85, then 0.95, then 0.99.
  for (const Boundary& b : {Boundary{0.60, "common", "uncommon"}, Boundary{0.85, "uncommon", "rare"},
                            Boundary{0.95, "rare", "epic"}, Boundary{0.99, "epic", "legendary"}}) {
    // nextafter gives the largest double below the boundary, so this pair of checks shows that a
    // boundary value already belongs to the rarer side.
    EXPECT_EQ(rarity_for_draw(std::nextafter(b.draw, 0.0)), b.below) << b.draw;
    EXPECT_EQ(rarity_for_draw(b.draw), b.at) << b.draw;
  }
  EXPECT_EQ(rarity_for_draw(0.0), "common");
  // This is (2^32 - 1) / 2^32, the greatest value a 32-bit number divided by 2^32 can take. A
  // double holds it exactly, and it stays below 1.0.
  const double largest_draw = 1.0 - std::ldexp(1.0, -32);
  EXPECT_EQ(rarity_for_draw(largest_draw), "legendary");
  // Even the largest draw must pick an entry inside the species list, not one past its end.
  EXPECT_EQ(species_for_draw(largest_draw), "chonk");
  EXPECT_EQ(species_for_draw(0.0), "duck");
}

class BuddyFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_.home() / ".claude.json"; }
  testing::TempHome home_;
};

// A missing file is an answer, not an error; only detected:false tells it from a real companion.
TEST_F(BuddyFile, NoFileGivesTheDefaultCompanionNotDetected) {
  auto answer = detect_claude_buddy();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"name":"Buddy","species":"blob","rarity":"common","shiny":false,"detected":false})");
}

TEST_F(BuddyFile, AccountIdAndNameAreTakenInOrderOfPreference) {
  struct Case { const char* name; const char* file; const char* account_id; const char* buddy_name; };
  // The account id is oauthAccount.accountUuid if that is text, else userID, else "anon". The
  // literal text "anon" as accountUuid counts as a given id and does not fall back to userID.
  // Valid JSON that is not an object behaves like a file without any of the members.
  for (const Case& c : {
           Case{"oauth id wins", R"({"userID":"acct-4","oauthAccount":{"accountUuid":"acct-17"}})", "acct-17", "Buddy"},
           Case{"no accountUuid", R"({"userID":"acct-4","oauthAccount":{}})", "acct-4", "Buddy"},
           Case{"accountUuid not text", R"({"userID":"acct-4","oauthAccount":{"accountUuid":7}})", "acct-4", "Buddy"},
           Case{"accountUuid anon", R"({"userID":"acct-4","oauthAccount":{"accountUuid":"anon"}})", "anon", "Buddy"},
           Case{"unrelated members", R"({"theme":"dark","userID":null})", "anon", "Buddy"},
           Case{"not an object", R"([1,2])", "anon", "Buddy"},
           Case{"named", R"({"userID":"acct-34","companion":{"name":"Quill"}})", "acct-34", "Quill"},
           Case{"name not text", R"({"userID":"acct-34","companion":{"name":3}})", "acct-34", "Buddy"},
       }) {
    write_file(file(), c.file);
    auto answer = detect_claude_buddy();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    // buddy_for_account marks its result as detected, so a file that exists gives detected:true
    // even when the id falls back to "anon".
    EXPECT_EQ(*answer, to_json(buddy_for_account(c.account_id, c.buddy_name))) << c.name;
  }
}

TEST_F(BuddyFile, UnreadableAndInvalidFilesAreErrors) {
  write_file(file(), "{\"userID\": ");
  auto invalid = detect_claude_buddy();
  ASSERT_FALSE(invalid);
  // Only the start is compared, because the rest is the parser's own message.
  EXPECT_TRUE(invalid.error().starts_with("Failed to parse ~/.claude.json: ")) << invalid.error();

  std::filesystem::remove(file());
  // A folder in the file's place exists but cannot be read as a file, which gives a read error
  // rather than the default companion.
  std::filesystem::create_directory(file());
  auto unreadable = detect_claude_buddy();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Failed to read ~/.claude.json: Is a directory");
}

// Through the router the command answers from the runtime's threads, never the calling one, with
// the same text as before: the companion, or the error.
TEST_F(BuddyFile, TheCommandAnswersOffTheCallingThreadWithTheSameText) {
  app::Runtime runtime(2, 2);
  app::Router router(runtime);
  bind_buddy_commands(router);
  // Kept in a variable because the case below holds only a pointer into it.
  const std::string named = R"({"userID":"acct-34","companion":{"name":"Quill"}})";
  struct Case {
    const char* file;  // none: no file
    std::string text;
    bool whole = true;  // else the text's start
  };
  for (const Case& c : {Case{nullptr, to_json(DetectedBuddy{"Buddy", "blob", "common", false, false}).dump()},
                        Case{named.c_str(), to_json(buddy_for_account("acct-34", "Quill")).dump()},
                        Case{"{\"userID\": ", "error: Failed to parse ~/.claude.json: ", false}}) {
    // Clears what the previous case wrote; removing a file that is not there is no error.
    std::filesystem::remove(file());
    if (c.file != nullptr) write_file(file(), c.file);
    // The promise is shared with the callback, so an answer that comes after the wait below has
    // given up still finds it alive.
    auto answered = std::make_shared<std::promise<std::pair<std::thread::id, std::string>>>();
    auto answer = answered->get_future();
    ASSERT_TRUE(router.dispatch_text("detect_claude_buddy", nlohmann::json::object(), {}, [answered](bool ok, std::string text) {
      answered->set_value({std::this_thread::get_id(), (ok ? "" : "error: ") + text});
    }));
    // Must stop the test on a timeout, since get() below would otherwise block without limit.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [thread, text] = answer.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(c.whole ? text : text.substr(0, c.text.size()), c.text);
  }
}

}  // namespace
}  // namespace tessary::commands
