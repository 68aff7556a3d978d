// Where a window may be put back: its title bar always inside the work area, moved the least.
#include <gtest/gtest.h>

#include "host/window_placement.hpp"

namespace tessary::host {
namespace {

// A 1600×1200 screen with a 30 px panel along its top.
constexpr WorkArea kArea{0, 30, 1600, 1170};

struct PlacementCase {
  const char* what;
  Frame frame;
  Frame expected;
};

class KeepTitleBarInside : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(KeepTitleBarInside, MovesTheFrameTheLeast) {
  EXPECT_EQ(keep_title_bar_inside(GetParam().frame, kArea), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KeepTitleBarInside,
    ::testing::Values(
        PlacementCase{"inside stays", {200, 100, 1200, 800}, {200, 100, 1200, 800}},
        PlacementCase{"above and left of the screen", {-521, -109, 1200, 800}, {0, 30, 1200, 800}},
        PlacementCase{"under the top panel", {300, 10, 1200, 800}, {300, 30, 1200, 800}},
        PlacementCase{"past the right edge", {900, 100, 1200, 800}, {400, 100, 1200, 800}},
        PlacementCase{"title bar below the bottom", {100, 1190, 1200, 800}, {100, 1160, 1200, 800}},
        PlacementCase{"lower half off screen keeps its place", {100, 900, 1200, 800}, {100, 900, 1200, 800}},
        PlacementCase{"wider than the area", {-300, 100, 1700, 800}, {0, 100, 1700, 800}}));

}  // namespace
}  // namespace tessary::host
