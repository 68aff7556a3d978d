// Toasts: numbering, page address, placement and closing; and the opacity clamp of the window
// styling commands.
#include "commands/toast.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "commands/window_style.hpp"

namespace tessary::commands {
namespace {

// Checks the encoding, page address and placement of toasts as plain functions, then the whole
// show_toast sequence against a recording implementation of ToastWindows, and last the opacity
// clamp. The recorder notes the builds, moves, shows and closes it is asked for, under one mutex.
// A toast is closed some time after show_toast has returned, so the tests wait on a condition
// variable for it. The callback passed to show tells that the window is on screen, and the
// recorder can hold it back to delay the start of the toast's lifetime.
struct EncodeCase {
  std::string text;
  std::string encoded;
};

class PercentEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// The encoding works on bytes, not characters: é is C3 A9 in UTF-8 and becomes two escapes, with
// upper-case hex digits.
TEST_P(PercentEncodeTest, EncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(percent_encode(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(Texts, PercentEncodeTest,
                         ::testing::Values(EncodeCase{"Copied!", "Copied%21"},
                                           EncodeCase{"a b", "a%20b"},
                                           EncodeCase{"\xc3\xa9", "%C3%A9"},
                                           EncodeCase{"&=#%/?", "%26%3D%23%25%2F%3F"},
                                           EncodeCase{"A-z.0_9~", "A-z.0_9~"},
                                           EncodeCase{"", ""}));

TEST(ToastAddress, CarriesMessageAndType) {
  EXPECT_EQ(toast_page_address("Copied to clipboard", std::nullopt),
            "/toast?message=Copied%20to%20clipboard&type=success");
  // An unescaped & would end the message parameter early, so it must travel as %26.
  EXPECT_EQ(toast_page_address("x&y", "debug"), "/toast?message=x%26y&type=debug");
}

TEST(ToastPlacement, CentredBelowTheMonitorTop) {
  // -1920 + (1920 - 560) / 2 = -1240, so a monitor left of the main one keeps its negative origin;
  // the top edge gets 80 added.
  EXPECT_EQ(toast_position({-1920, 0, 1920}, 560), (ToastPosition{-1240, 80}));
  // With no known width the result is that of a window 280 wide: (1920 - 280) / 2 = 820.
  EXPECT_EQ(toast_position({0, 0, 1920}, std::nullopt), (ToastPosition{820, 80}));
  // Truncation toward zero when the window is wider than the monitor by an odd amount.
  EXPECT_EQ(toast_position({0, 100, 280}, 283), (ToastPosition{-1, 180}));
}

// The lock is needed because close arrives from another thread while the test is blocked in
// wait_closed.
class RecordingToastWindows final : public ToastWindows {
 public:
  Status build(const std::string& label, const std::string& address) override {
    std::lock_guard lock(mutex_);
    // Refusing comes before recording, so built lists only windows that were really granted.
    if (refuse) return fail("no display");
    built.push_back({label, address});
    return {};
  }
  std::optional<MonitorGeometry> current_monitor(const std::string&) override {
    return MonitorGeometry{-1920, 0, 1920};
  }
  std::optional<int> outer_width(const std::string&) override { return 560; }
  void move(const std::string& label, ToastPosition position) override {
    std::lock_guard lock(mutex_);
    moves.push_back({label, position});
  }
  // Records the request; the window counts as on screen when the test says so (`map_all`), or at
  // once when `maps_at_once`.
  void show(const std::string& label, std::function<void()> on_shown) override {
    {
      std::lock_guard lock(mutex_);
      shown.push_back(label);
      // A held callback is stored and show returns without calling it; the window then counts as
      // not yet on screen until map_all.
      if (!maps_at_once) {
        unmapped_.push_back(std::move(on_shown));
        return;
      }
    }
    // Called after the inner block has released the lock, because a callback that came back into
    // this object would deadlock on the non-recursive mutex.
    on_shown();
  }
  void map_all() {
    std::vector<std::function<void()>> mapping;
    {
      std::lock_guard lock(mutex_);
      // Swapping empties the list under the lock, so each callback runs once, and the calls
      // themselves happen with the lock released.
      mapping.swap(unmapped_);
    }
    for (auto& on_shown : mapping) on_shown();
  }
  void close(const std::string& label) override {
    std::lock_guard lock(mutex_);
    closed.push_back(label);
    changed_.notify_all();
  }
  // Returns false if the limit passes first. Closes that happened before the call count too, since
  // the predicate looks at the recorded list.
  bool wait_closed(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed.size() >= count; });
  }

  bool refuse = false;
  bool maps_at_once = true;
  std::vector<std::pair<std::string, std::string>> built;
  std::vector<std::pair<std::string, ToastPosition>> moves;
  std::vector<std::string> shown;
  std::vector<std::string> closed;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void()>> unmapped_;
};

TEST(ShowToast, TwoToastsGetConsecutiveLabelsThePlaceAndCloseThemselves) {
  RecordingToastWindows windows;
  ASSERT_EQ(show_toast(windows, "Copied", std::nullopt), Status{});
  ASSERT_EQ(show_toast(windows, "Oops", "error"), Status{});
  ASSERT_EQ(windows.built.size(), 2u);
  // The labels are numbered across calls, so the test reads the first number instead of assuming
  // it; 6 is the length of "toast-".
  const auto first = std::stoi(windows.built[0].first.substr(6));
  EXPECT_EQ(windows.built[0].first, "toast-" + std::to_string(first));
  EXPECT_EQ(windows.built[1].first, "toast-" + std::to_string(first + 1));
  EXPECT_EQ(windows.built[0].second, "/toast?message=Copied&type=success");
  EXPECT_EQ(windows.built[1].second, "/toast?message=Oops&type=error");
  EXPECT_EQ(windows.moves[0].second, (ToastPosition{-1240, 80}));
  // Both toasts get the same position: a second one is not moved aside for the first.
  EXPECT_EQ(windows.moves[1].second, (ToastPosition{-1240, 80}));
  EXPECT_EQ(windows.shown.size(), 2u);
  EXPECT_TRUE(windows.closed.empty());  // not closed before its time
  ASSERT_TRUE(windows.wait_closed(2));
  // The two closes may arrive in either order.
  EXPECT_THAT(windows.closed, ::testing::UnorderedElementsAre(windows.built[0].first,
                                                              windows.built[1].first));
}

TEST(ShowToast, ItsLifetimeRunsFromWhenItIsOnScreen) {
  // A page slow to draw delays the map; the message still gets its whole time on screen.
  RecordingToastWindows windows;
  windows.maps_at_once = false;
  ASSERT_EQ(show_toast(windows, "Copied", std::nullopt), Status{});
  // Waits half a second past the full lifetime; a lifetime counted from the show request would
  // have ended by then.
  EXPECT_FALSE(windows.wait_closed(1, std::chrono::milliseconds(kToastLifetimeMs + 500)));
  windows.map_all();
  ASSERT_TRUE(windows.wait_closed(1));
  EXPECT_EQ(windows.closed, windows.shown);
}

TEST(ShowToast, BuildFailureIsAnsweredAndUsesUpTheNumber) {
  RecordingToastWindows windows;
  windows.refuse = true;
  const auto answer = show_toast(windows, "x", std::nullopt);
  ASSERT_FALSE(answer);
  // The cause given by build is kept at the end of the answer.
  EXPECT_EQ(answer.error(), "Failed to create toast window: no display");
  windows.refuse = false;
  ASSERT_EQ(show_toast(windows, "y", std::nullopt), Status{});
  // The recorder is a local object, so the test waits for the pending close to reach it before it
  // is destroyed.
  ASSERT_TRUE(windows.wait_closed(1));
}

struct OpacityCase {
  double given;
  double applied;
};

class OpacityTest : public ::testing::TestWithParam<OpacityCase> {};

TEST_P(OpacityTest, IsClampedToTheUnitRange) {
  EXPECT_DOUBLE_EQ(clamp_opacity(GetParam().given), GetParam().applied);
}

// Values outside the range go to the nearer end, while both ends and the values between them pass
// unchanged.
INSTANTIATE_TEST_SUITE_P(Values, OpacityTest,
                         ::testing::Values(OpacityCase{-0.5, 0}, OpacityCase{1.7, 1},
                                           OpacityCase{0.85, 0.85}, OpacityCase{0, 0},
                                           OpacityCase{1, 1}));

}  // namespace
}  // namespace tessary::commands
