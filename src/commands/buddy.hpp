// The Claude Code companion: which creature belongs to the account named in ~/.claude.json. The
// account id, salted, seeds a small generator whose draws pick rarity, species and the shiny
// variant; the same account always gives the same companion and nothing is stored.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tessary::app {
class Router;
}

namespace tessary::commands {

struct DetectedBuddy {
  std::string name;
  std::string species;
  std::string rarity;
  bool shiny = false;
  bool detected = false;

  bool operator==(const DetectedBuddy&) const = default;
};

// {name, species, rarity, shiny, detected} in that order.
nlohmann::ordered_json to_json(const DetectedBuddy& buddy);

// 32-bit FNV-1a of the account id followed by the salt.
std::uint32_t buddy_seed(std::string_view account_id);
// The k-th draw (k from 1) of the generator seeded with `seed`, in [0, 1).
double buddy_draw(std::uint32_t seed, std::uint32_t k);
// The rarity a draw picks (weights 60, 25, 10, 4, 1 out of 100).
std::string_view rarity_for_draw(double draw);
// One of the 18 species; the largest draw picks the last one.
std::string_view species_for_draw(double draw);

// The companion of an account, with the given name; `detected` true.
DetectedBuddy buddy_for_account(std::string_view account_id, std::string name);

// detect_claude_buddy {} -> DetectedBuddy, from ~/.claude.json
Result<nlohmann::ordered_json> detect_claude_buddy();

void bind_buddy_commands(app::Router& router);

}  // namespace tessary::commands
