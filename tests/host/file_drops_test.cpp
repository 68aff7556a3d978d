// Pairing a drag's URI list with its drop, in every order the desktop delivers them.
#include "host/file_drops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::host {
namespace {

using Paths = std::vector<std::string>;

struct Step {
  char kind;  // 'o': the drag offered `paths`, 'd': the drag was dropped
  int drag;
  Paths paths;
};

// One row of the table: the steps run from top to bottom on a fresh pairing, and `delivered` holds
// what came ready, in order. An empty `delivered` means that no step may give anything.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Paths> delivered;
};

const Paths kTwo{"/home/me/a file.txt", "/home/me/plain.txt"};
const Paths kOther{"/tmp/other"};

// An empty list does not use up a drop: offering {} and dropping gives nothing, yet kTwo offered
// later for the same drag is still delivered.
const Case kCases[] = {
    {"list while moving, then the drop", {{'o', 1, kTwo}, {'d', 1, {}}}, {kTwo}},
    {"drop first, list after it", {{'d', 1, {}}, {'o', 1, kTwo}}, {kTwo}},
    {"the list asked again after the drop is not a second drop", {{'o', 1, kTwo}, {'d', 1, {}}, {'o', 1, kTwo}}, {kTwo}},
    {"a drag that only offered never drops", {{'o', 1, kTwo}, {'o', 1, kTwo}}, {}},
    {"a drop with no files gives nothing", {{'o', 1, {}}, {'d', 1, {}}}, {}},
    {"no files at the drop, files after it", {{'o', 1, {}}, {'d', 1, {}}, {'o', 1, kTwo}}, {kTwo}},
    {"another drag's list is not this drop's", {{'o', 1, kOther}, {'d', 2, {}}, {'o', 2, kTwo}}, {kTwo}},
    {"a drop that never got its list does not take the next drag's", {{'d', 1, {}}, {'o', 2, kOther}, {'d', 2, {}}},
     {kOther}},
    {"two drags one after the other", {{'o', 1, kTwo}, {'d', 1, {}}, {'d', 2, {}}, {'o', 2, kOther}}, {kTwo, kOther}},
};

TEST(DropPairingTest, GivesEachDropsPathsOnceInEitherOrder) {
  // Only the addresses matter, as identities of drags, so the values are never set or read. Three
  // elements let the drag numbers 1 and 2 index directly.
  int drags[3];
  for (const Case& c : kCases) {
    DropPairing pairing;
    std::vector<Paths> delivered;
    for (const Step& step : c.steps) {
      const void* drag = &drags[step.drag];
      // Either call may complete the pair, so both results are checked the same way. A 'd' step
      // ignores its paths.
      auto ready = step.kind == 'o' ? pairing.offered(drag, step.paths) : pairing.dropped(drag);
      if (ready) delivered.push_back(*ready);
    }
    EXPECT_EQ(delivered, c.delivered) << c.name;
  }
}

}  // namespace
}  // namespace tessary::host
