// The panel's rules without a desktop: click debounce, placement, toggling and hiding with a
// recorded window and a hand-set clock, and the upcoming-schedules list on a real database.
#include <gtest/gtest.h>

#include <mutex>

#include "app/tray.hpp"
#include "commands/tray_panel.hpp"
#include "db/connection.hpp"
#include "support/temp_home.hpp"

namespace tessary {
namespace {

using commands::Anchor;
using commands::Point;
using commands::Rect;

// ---- clicks ------------------------------------------------------------------------------------

struct ClickStep {
  const char* what;  // "left" or "menu"
  std::uint64_t at_ms;
  app::ClickVerdict verdict;  // for "left"
};

struct ClickCase {
  const char* name;
  std::vector<ClickStep> steps;
};

class ClickGate : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickGate, JudgesEachLeftClick) {
  // Both times are process-wide, and the cases all use moments around kT, so a click from an
  // earlier case would otherwise count against this one.
  app::LAST_TRAY_CLICK = 0;
  app::LAST_MENU_INTERACTION = 0;
  for (const ClickStep& step : GetParam().steps) {
    // Wrapping the text in a string_view compares characters; two plain char pointers would
    // compare addresses.
    if (std::string_view(step.what) == "menu") {
      app::note_menu_interaction(step.at_ms);
    } else {
      EXPECT_EQ(app::judge_left_click(step.at_ms), step.verdict) << "click at " << step.at_ms;
    }
  }
}

constexpr std::uint64_t kT = 1'800'000'000'000;
using V = app::ClickVerdict;

// A refused click does not restart the wait: the one at +300 ms is debounced, yet +600 ms is
// accepted because it is measured from the first click. After a menu interaction, 999 ms is still
// too early and exactly 1000 ms is enough. A clock set back by 60 seconds must not block clicks
// until it catches up.
INSTANTIATE_TEST_SUITE_P(
    Tray, ClickGate,
    ::testing::Values(
        ClickCase{"DebounceRunsFromTheAcceptedClick",
                  {{"left", kT, V::kAccepted}, {"left", kT + 300, V::kDebounced}, {"left", kT + 600, V::kAccepted}}},
        ClickCase{"ClickAfterMenuItem",
                  {{"menu", kT, {}}, {"left", kT + 800, V::kAfterMenu}, {"left", kT + 1000, V::kAccepted}}},
        ClickCase{"ClickAfterRightClickAt999",
                  {{"menu", kT, {}}, {"left", kT + 999, V::kAfterMenu}, {"left", kT + 1500, V::kAccepted}}},
        ClickCase{"ClockSetBackAcceptsTheClick",
                  {{"left", kT, V::kAccepted}, {"left", kT - 60'000, V::kAccepted}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- placement ---------------------------------------------------------------------------------

struct PlacementCase {
  const char* name;
  Anchor anchor;
  int width, height;
  Rect work_area;
  Point expected;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// The panel is centred under the anchor with a gap of 4 pixels below it, then pushed back inside
// the work area. The first row gives x = 1000 + 44 / 2 - 760 / 2 = 642 and y = 0 + 4.
TEST_P(Placement, PutsThePanelNextToTheAnchorInsideTheWorkArea) {
  const auto& c = GetParam();
  EXPECT_EQ(commands::place_tray_panel(c.anchor, c.width, c.height, c.work_area), c.expected);
}

// Large enough that the rows using it never touch an edge, so they show the placement before any
// clamping.
const Rect kWide{-5000, 0, 20000, 5000};

// At the right edge, 1910 - 190 = 1720 is pulled back to 1920 - 380 = 1540. At the bottom, 1064
// becomes 1050 - 220 = 830. On the second monitor, 1810 moves to its left edge at 1920. An empty
// work area means no limits, so that row keeps 1, 4, where 10.5 - 10 = 0.5 has been rounded up.
INSTANTIATE_TEST_SUITE_P(
    Tray, Placement,
    ::testing::Values(
        PlacementCase{"CentredOnTheIcon", {1000, 0, 44}, 760, 220, kWide, {642, 4}},
        PlacementCase{"HalfRoundsAwayFromZero", {10.5, 0, 0}, 20, 100, kWide, {1, 4}},
        PlacementCase{"NoWorkAreaKnown", {10.5, 0, 0}, 20, 100, Rect{}, {1, 4}},
        PlacementCase{"KeptInsideTheLeftEdge", {5, 30, 0}, 380, 220, {0, 24, 1920, 1056}, {0, 34}},
        PlacementCase{"KeptInsideTheRightEdge", {1910, 30, 0}, 380, 220, {0, 24, 1920, 1056}, {1540, 34}},
        PlacementCase{"BelowATopPanelEdge", {600, 0, 0}, 380, 220, {0, 24, 1920, 1056}, {410, 24}},
        PlacementCase{"AboveTheAnchorAtTheBottom", {1800, 1060, 0}, 380, 220, {0, 0, 1920, 1050}, {1540, 830}},
        PlacementCase{"SecondMonitor", {2000, 5, 0}, 380, 220, {1920, 0, 1280, 1024}, {1920, 9}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- toggle and hide ---------------------------------------------------------------------------

class RecordedWindow final : public commands::TrayPanelWindow {
 public:
  // Stands in for the panel's window and keeps the operations that change it, in order, as text.
  // Queries are not recorded, so an empty list means that nothing was done to the window. Tests
  // set the fields directly to make the window absent, visible or failing.
  bool present = true;
  bool visible = false;
  std::string failing;  // the operation that fails, with the text "<op> failed"
  std::vector<std::string> calls;
  Point size{380, 220};
  Rect area{0, 0, 1920, 1080};

  bool exists() const override { return present; }
  Result<bool> is_visible() const override {
    if (failing == "is_visible") return fail("is_visible failed");
    return visible;
  }
  Result<Point> outer_size() const override { return size; }
  Result<Rect> work_area_at(int, int) const override { return area; }
  Status move(int x, int y) override { return record("move " + std::to_string(x) + "," + std::to_string(y)); }
  Status show() override {
    // A failing show leaves the window hidden, as a failing hide leaves it visible, so later
    // toggles see a consistent state.
    if (failing != "show") visible = true;
    return record("show");
  }
  Status hide() override {
    if (failing != "hide") visible = false;
    return record("hide");
  }
  Status focus() override { return record("focus"); }

 private:
  Status record(const std::string& call) {
    // The call is noted before the failure is decided, so failed attempts appear in the list too.
    // The operation is the text before the first space: "move 832,4" gives move, and a text
    // without a space is taken whole.
    calls.push_back(call);
    const std::string op = call.substr(0, call.find(' '));
    if (op == failing) return fail(op + " failed");
    return {};
  }
};

class Toggle : public ::testing::Test {
 protected:
  // The time of the last hide is process-wide; setting it to 0 keeps a hide in one test from
  // blocking the toggle in the next.
  void SetUp() override { commands::LAST_HIDE_MS = 0; }
  std::uint64_t now = kT;
  // The clock reads the field at the moment it is called, so a test moves time forward just by
  // changing now.
  commands::MillisClock clock = [this] { return now; };
  RecordedWindow window;
};

TEST_F(Toggle, ShowsPlacedAndFocusedThenHidesAndStamps) {
  ASSERT_TRUE(commands::toggle_tray_panel(window, {1000, 0, 44}, clock));
  // The x comes from 1000 + 22 - 190 = 832, the anchor's middle less half the panel's width of
  // 380. The window is moved before it is shown, so it does not appear in its old place first.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"move 832,4", "show", "focus"}));
  now += 1000;
  ASSERT_TRUE(commands::toggle_tray_panel(window, {1000, 0, 44}, clock));
  EXPECT_EQ(window.calls.back(), "hide");
  EXPECT_EQ(commands::LAST_HIDE_MS.load(), now);
}

// The hide is stamped although the window was not visible. At 249 ms the toggle succeeds without
// touching the window, and at exactly 250 ms it works again.
TEST_F(Toggle, DoesNothingWithin250MsOfAnyHide) {
  commands::hide_tray_panel(window, clock);
  window.calls.clear();
  now += 249;
  ASSERT_TRUE(commands::toggle_tray_panel(window, {0, 0, 0}, clock));
  EXPECT_TRUE(window.calls.empty());
  now += 1;
  ASSERT_TRUE(commands::toggle_tray_panel(window, {0, 0, 0}, clock));
  EXPECT_TRUE(window.visible);
}

// Clicking the tray icon takes the focus from an open panel, which hides it before the click is
// handled. Without the pause the toggle would find a hidden panel and open it again; 120 ms falls
// inside the 250 ms.
TEST_F(Toggle, AClickThatFollowsAFocusLossHideDoesNotReopen) {
  window.visible = true;
  commands::hide_tray_panel(window, clock);  // the focus loss comes first
  now += 120;                                 // the click's toggle arrives
  ASSERT_TRUE(commands::toggle_tray_panel(window, {0, 0, 0}, clock));
  EXPECT_FALSE(window.visible);
}

TEST_F(Toggle, AnswersTheFirstFailureAndKeepsWhatWasDone) {
  window.present = false;
  EXPECT_EQ(commands::toggle_tray_panel(window, {0, 0, 0}, clock).error(), "tray-panel window not found");
  window.present = true;
  window.failing = "is_visible";
  EXPECT_EQ(commands::toggle_tray_panel(window, {0, 0, 0}, clock).error(), "is_visible failed");
  window.failing = "focus";
  EXPECT_EQ(commands::toggle_tray_panel(window, {0, 0, 0}, clock).error(), "focus failed");
  EXPECT_TRUE(window.visible) << "the show before the failed focus stays done";
  // The previous step left the window visible, so this toggle takes the hiding branch and reaches
  // the failing hide.
  window.failing = "hide";
  EXPECT_EQ(commands::toggle_tray_panel(window, {0, 0, 0}, clock).error(), "hide failed");
  EXPECT_EQ(commands::LAST_HIDE_MS.load(), 0u) << "a failed hide inside the toggle is not stamped";
}

// Unlike the toggle, a direct hide records the time even when the window reports a failure. With
// no window it returns without a stamp, so the time stays at the first value, 5000 ms before now.
TEST_F(Toggle, HideIgnoresAFailureButStampsAndSkipsAMissingWindow) {
  window.failing = "hide";
  commands::hide_tray_panel(window, clock);
  EXPECT_EQ(commands::LAST_HIDE_MS.load(), now);
  window.present = false;
  now += 5000;
  commands::hide_tray_panel(window, clock);
  EXPECT_EQ(commands::LAST_HIDE_MS.load(), now - 5000);
}

// ---- upcoming schedules ------------------------------------------------------------------------

void ensure_database() {
  // The database is opened once for the process, however many tests ask for it. The folder object
  // is static so that it outlives the lambda while the database is still in use.
  static std::once_flag once;
  std::call_once(once, [] {
    static auto dir = testing::make_temp_dir("tessary-tray-db");
    auto ok = db::init_database_at(dir / "tessary.db");
    ASSERT_TRUE(ok) << ok.error();
  });
}

struct Row {
  const char* id;
  int enabled;
  // Empty means that the schedule has no next run, which is stored as NULL.
  std::optional<std::int64_t> next_run_at;
  const char* owner = "LOCAL_ANONYMOUS";
};

void put_rows(const std::vector<Row>& rows) {
  auto db = db::lock_database();
  // Starts from an empty table and a known current user, so rows from an earlier call cannot mix
  // with the new ones.
  ASSERT_TRUE(db->exec("DELETE FROM scheduled_commands; UPDATE current_user SET user_id = 'LOCAL_ANONYMOUS'"));
  for (const Row& row : rows) {
    auto insert = db->prepare(
        "INSERT INTO scheduled_commands (id, name, command, cron_expression, is_enabled, next_run_at, owner_id, "
        "created_at, updated_at) VALUES (?1, ?2, 'true', '* * * * *', ?3, ?4, ?5, 0, 0)");
    ASSERT_TRUE(insert);
    insert->bind_all(row.id, std::string("name of ") + row.id, row.enabled, row.next_run_at, row.owner);
    ASSERT_TRUE(insert->run());
  }
}

// Joins id and time, as in a@1000, so one comparison checks the selection, the order and the times
// together.
std::vector<std::string> upcoming_ids(std::uint64_t limit) {
  auto list = commands::get_upcoming_schedules(limit);
  EXPECT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  if (list) {
    for (const auto& s : *list) ids.push_back(s.id + "@" + std::to_string(s.next_run_at));
  }
  return ids;
}

TEST(UpcomingSchedules, SoonestFirstOfTheOwnersEnabledSchedulesWithANextRun) {
  ensure_database();
  // The rows go in out of order. The two with the earliest times, theirs at 100 and off at 500,
  // belong to another owner or are disabled, so a missing filter would put them first.
  put_rows({{"c", 1, 3000}, {"a", 1, 1000}, {"b", 1, 2000}, {"off", 0, 500}, {"never", 1, std::nullopt},
            {"theirs", 1, 100, "someone-else"}});
  EXPECT_EQ(upcoming_ids(2), (std::vector<std::string>{"a@1000", "b@2000"}));
  // A limit of 0 means no rows, not no limit. UINT64_MAX lies beyond SQLite's signed 64-bit
  // integers and must still return all three matching rows.
  EXPECT_EQ(upcoming_ids(0), std::vector<std::string>{});
  EXPECT_EQ(upcoming_ids(UINT64_MAX), (std::vector<std::string>{"a@1000", "b@2000", "c@3000"}));
  auto list = commands::get_upcoming_schedules(1);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].name, "name of a");
}

}  // namespace
}  // namespace tessary
