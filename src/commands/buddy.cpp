/*
 * Derives a creature from an account id by hashing the id once and reading one fraction per trait
 * off that hash. buddy_for_account ties the steps together: buddy_seed gives the seed, buddy_draw
 * the fractions, and the two mapping functions turn fractions into table entries.
 * detect_claude_buddy feeds it from the JSON account file. The salt, hash constants, draw numbers,
 * weights and the order of both tables must all stay as they are, or existing accounts change
 * their creature.
 */
#include "commands/buddy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "app/router.hpp"
#include "commands/blocking.hpp"
#include "common/data_paths.hpp"
#include "common/file_text.hpp"

namespace tessary::commands {
namespace {

constexpr std::string_view kSalt = "galaxy-5938-672";

struct Rarity {
  std::string_view name;
  int weight;
};
constexpr std::array<Rarity, 5> kRarities{{
    {"common", 60},
    {"uncommon", 25},
    {"rare", 10},
    {"epic", 4},
    {"legendary", 1},
}};

constexpr std::array<std::string_view, 18> kSpecies{
    "duck",  "goose", "blob",    "cat",     "dragon",   "octopus", "owl",   "penguin",  "turtle",
    "snail", "ghost", "axolotl", "capybara", "cactus", "robot",   "rabbit", "mushroom", "chonk",
};

std::filesystem::path claude_account_file() {
  auto home = home_dir();
  return home ? *home / ".claude.json" : std::filesystem::path(".claude.json");
}

// The result points into the given object, so it holds only while that JSON value lives unchanged.
// An empty string counts as found.
const nlohmann::json* text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

nlohmann::ordered_json to_json(const DetectedBuddy& buddy) {
  nlohmann::ordered_json json;
  json["name"] = buddy.name;
  json["species"] = buddy.species;
  json["rarity"] = buddy.rarity;
  json["shiny"] = buddy.shiny;
  json["detected"] = buddy.detected;
  return json;
}

std::uint32_t buddy_seed(std::string_view account_id) {
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](std::string_view bytes) {
    // As unsigned char, a byte above 127 touches only the low eight bits; a signed one would be
    // sign-extended into the upper bits.
    for (unsigned char byte : bytes) {
      hash ^= byte;
      hash *= 16777619u;
    }
  };
  mix(account_id);
  mix(kSalt);
  return hash;
}

double buddy_draw(std::uint32_t seed, std::uint32_t k) {
  // Unsigned arithmetic wraps at 2^32, so k picks a position directly and draws can be taken in
  // any order.
  std::uint32_t s = seed + k * 0x6D2B79F5u;
  std::uint32_t t = (s ^ (s >> 15)) * (s | 1u);
  t = t + (t ^ (t >> 7));
  t = t ^ (t * (t | 61u));
  t = t ^ (t >> 14);
  return static_cast<double>(t) / 4294967296.0;
}

std::string_view rarity_for_draw(double draw) {
  double roll = draw * 100.0;
  for (const Rarity& rarity : kRarities) {
    // A draw of 0.9 starts at 90 and goes to 30, 5 and then -5, which stops at "rare". Only a draw
    // of 1 or more would reach the fallback.
    roll -= rarity.weight;
    if (roll < 0) return rarity.name;
  }
  return kRarities.front().name;
}

std::string_view species_for_draw(double draw) {
  // Truncation gives 18 equal slices: 0.5 becomes index 9, "snail".
  auto index = static_cast<std::size_t>(draw * static_cast<double>(kSpecies.size()));
  return kSpecies[std::min(index, kSpecies.size() - 1)];
}

DetectedBuddy buddy_for_account(std::string_view account_id, std::string name) {
  const std::uint32_t seed = buddy_seed(account_id);
  DetectedBuddy buddy;
  buddy.name = std::move(name);
  buddy.rarity = rarity_for_draw(buddy_draw(seed, 1));
  buddy.species = species_for_draw(buddy_draw(seed, 2));
  buddy.shiny = buddy_draw(seed, 5) < 0.01;  // draws 3 and 4 are not used
  buddy.detected = true;
  return buddy;
}

Result<nlohmann::ordered_json> detect_claude_buddy() {
  const auto file = claude_account_file();
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return to_json(DetectedBuddy{"Buddy", "blob", "common", false, false});
  // Claude Code's account file, possibly a link the user keeps; a FIFO is refused and the size
  // capped, so that the read ends.
  auto text = read_regular_file(file, 64 << 20);
  if (!text) return fail("Failed to read ~/.claude.json: " + text.error());
  nlohmann::json settings;
  try {
    settings = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("Failed to parse ~/.claude.json: ") + error.what());
  }
  const nlohmann::json* account_id = nullptr;
  if (auto it = settings.is_object() ? settings.find("oauthAccount") : settings.end(); it != settings.end()) {
    account_id = text_member(*it, "accountUuid");
  }
  // A string accountUuid wins even when empty; userID is tried only when there is none. With
  // neither, every such file shares the creature of "anon".
  if (account_id == nullptr) account_id = text_member(settings, "userID");
  std::string name = "Buddy";
  if (auto it = settings.is_object() ? settings.find("companion") : settings.end(); it != settings.end()) {
    if (const auto* given = text_member(*it, "name")) name = given->get<std::string>();
  }
  return to_json(buddy_for_account(account_id ? account_id->get_ref<const std::string&>() : "anon", std::move(name)));
}

void bind_buddy_commands(app::Router& router) {
  // The file read and parsed on the blocking pool: it may be large.
  router.bind("detect_claude_buddy", [runtime = &router.runtime()] {
    return run_blocking(*runtime, [] { return detect_claude_buddy(); });
  });
}

}  // namespace tessary::commands
