// The companion of an account: a table pinned from an independent derivation
// (fixtures/buddy/reference.py), the rarity boundaries, and the settings file's cases.
#include "commands/buddy.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessary::commands {
namespace {

using testing::write_file;

struct Pinned {
  const char* account_id;
  const char* rarity;
  const char* species;
  bool shiny;
};

TEST(Buddy, AccountsGiveThePinnedCompanions) {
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
    EXPECT_EQ(buddy, (DetectedBuddy{"Pip", p.species, p.rarity, p.shiny, true})) << p.account_id;
  }
}

TEST(Buddy, RarityChangesExactlyAtTheWeightBoundaries) {
  struct Boundary { double draw; const char* below; const char* at; };
  for (const Boundary& b : {Boundary{0.60, "common", "uncommon"}, Boundary{0.85, "uncommon", "rare"},
                            Boundary{0.95, "rare", "epic"}, Boundary{0.99, "epic", "legendary"}}) {
    EXPECT_EQ(rarity_for_draw(std::nextafter(b.draw, 0.0)), b.below) << b.draw;
    EXPECT_EQ(rarity_for_draw(b.draw), b.at) << b.draw;
  }
  EXPECT_EQ(rarity_for_draw(0.0), "common");
  const double largest_draw = 1.0 - std::ldexp(1.0, -32);
  EXPECT_EQ(rarity_for_draw(largest_draw), "legendary");
  EXPECT_EQ(species_for_draw(largest_draw), "chonk");
  EXPECT_EQ(species_for_draw(0.0), "duck");
}

class BuddyFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_.home() / ".claude.json"; }
  testing::TempHome home_;
};

TEST_F(BuddyFile, NoFileGivesTheDefaultCompanionNotDetected) {
  auto answer = detect_claude_buddy();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"name":"Buddy","species":"blob","rarity":"common","shiny":false,"detected":false})");
}

TEST_F(BuddyFile, AccountIdAndNameAreTakenInOrderOfPreference) {
  struct Case { const char* name; const char* file; const char* account_id; const char* buddy_name; };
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
    EXPECT_EQ(*answer, to_json(buddy_for_account(c.account_id, c.buddy_name))) << c.name;
  }
}

TEST_F(BuddyFile, UnreadableAndInvalidFilesAreErrors) {
  write_file(file(), "{\"userID\": ");
  auto invalid = detect_claude_buddy();
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("Failed to parse ~/.claude.json: ")) << invalid.error();

  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  auto unreadable = detect_claude_buddy();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Failed to read ~/.claude.json: Is a directory");
}

}  // namespace
}  // namespace tessary::commands
