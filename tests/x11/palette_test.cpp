// The palette's toggle, debounce and focus hand-off. The end-to-end cases press the real global
// shortcut with xdotool on a real X server; the palette there is a plain X window of this process.
#include "commands/palette.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/shortcuts.hpp"
#include "host/x11_global_shortcuts.hpp"
#include "host/x11_window_focus.hpp"
#include "support/log_capture.hpp"
#include "x_session.hpp"
#include "xlib_palette_window.hpp"

namespace tessary {
namespace {

using std::chrono_literals::operator""ms;

struct SizeCase {
  std::optional<std::string> scale;  // none: the settings cannot be read
  commands::PaletteSize size;
};

class PaletteSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PaletteSizeTest, FollowsTheScaleSetting) {
  const auto& c = GetParam();
  // An absent scale becomes a failed Result, which must lead to the default size instead of an
  // error.
  const Result<std::string> scale = c.scale ? Result<std::string>(*c.scale) : fail("locked");
  EXPECT_EQ(commands::palette_size_for_scale(scale), c.size);
}

// Names are matched case-sensitively: "large" gives 800 by 660, while "Large" counts as unknown
// and falls back to 600 by 500.
INSTANTIATE_TEST_SUITE_P(Scales, PaletteSizeTest,
                         ::testing::Values(SizeCase{"large", {800, 660}},
                                           SizeCase{"comfortable", {700, 580}},
                                           SizeCase{"default", {600, 500}},
                                           SizeCase{"Large", {600, 500}},
                                           SizeCase{"", {600, 500}},
                                           SizeCase{std::nullopt, {600, 500}}));

struct DebounceCase {
  std::uint64_t last_ms;
  std::uint64_t now_ms;
  bool accepted;
};

class PaletteDebounceTest : public ::testing::TestWithParam<DebounceCase> {};

TEST_P(PaletteDebounceTest, AcceptsPressesAtLeast300MsApart) {
  const auto& c = GetParam();
  // The stamp is both input and output. An accepted press moves it to now_ms; a refused one leaves
  // it alone, so a run of quick presses cannot keep pushing the window further out.
  std::uint64_t last = c.last_ms;
  EXPECT_EQ(commands::accept_palette_toggle(c.now_ms, last), c.accepted);
  EXPECT_EQ(last, c.accepted ? c.now_ms : c.last_ms);
}

// With the last toggle at 10'000, a press at 10'299 is 299 ms later and refused, while 10'300 is
// exactly 300 ms later and accepted. A stamp earlier than the last one is accepted too, so a clock
// set back cannot block the palette until it catches up.
INSTANTIATE_TEST_SUITE_P(
    Stamps, PaletteDebounceTest,
    ::testing::Values(DebounceCase{0, 1'765'000'000'000, true},  // first press after start-up
                      DebounceCase{10'000, 10'299, false}, DebounceCase{10'000, 10'300, true},
                      DebounceCase{10'000, 10'000, false},
                      DebounceCase{10'000, 9'000, true}));  // clock set back

class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::XSession::get();
    window_ = std::make_unique<testing::XlibPaletteWindow>();
    auto focus = host::X11WindowFocus::open();
    ASSERT_TRUE(focus) << focus.error();
    focus_ = std::move(*focus);
    auto shortcuts = host::X11GlobalShortcuts::open();
    ASSERT_TRUE(shortcuts) << shortcuts.error();
    shortcuts_ = std::move(*shortcuts);
    // The scale is read through a callback, so a test can change scale_ and have the next showing
    // pick it up.
    context_.emplace(commands::PaletteContext{
        *window_, *focus_, [this] { return Result<std::string>(scale_); }});
    commands_.emplace(*shortcuts_,
                      [this] {
                        // Counted before the toggle decides anything, so a press refused by the
                        // debounce is counted as well.
                        ++presses_;
                        commands::toggle_palette_window_sync(*context_);
                      },
                      [] {});
    ASSERT_EQ(commands_->register_shortcut("CommandOrControl+Shift+P"), true);
    // The remembered window is kept outside the fixture and would otherwise survive from one test
    // into the next.
    commands::forget_previous_app_for_testing();
    // Every test starts outside the debounce window of the one before.
    std::this_thread::sleep_for(310ms);
  }

  unsigned long active_id() {
    const auto active = focus_->active_window();
    // An error and the lack of an active window both become 0, which is not the id of any X
    // window, so comparisons with a real id simply fail.
    return active ? active->id : 0;
  }

  // Waits for `id` to be the active window, dispatching shortcut presses meanwhile.
  bool becomes_active(unsigned long id) {
    return testing::wait_until(
        [&] {
          // Dispatching inside the wait matters when the window appears as a result of a press:
          // without it the toggle would not run and the wait would time out.
          shortcuts_->dispatch_pending();
          return active_id() == id;
        },
        std::chrono::seconds(5));
  }

  void press_palette_shortcut() {
    // Waiting for a count above this one works for the first press and for later ones. The action
    // runs inside dispatch_pending(), so the toggle has finished by the time the condition is seen
    // to hold.
    const int before = presses_;
    ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+shift+p"}));
    testing::wait_until(
        [&] {
          shortcuts_->dispatch_pending();
          return presses_ > before;
        },
        std::chrono::seconds(5));
  }

  std::unique_ptr<testing::XlibPaletteWindow> window_;  // opened once the session has set DISPLAY
  std::unique_ptr<host::X11WindowFocus> focus_;
  std::unique_ptr<host::X11GlobalShortcuts> shortcuts_;
  std::string scale_ = "comfortable";
  // Members are destroyed in reverse order, so commands_ goes first, then this context, and then
  // the shortcuts, focus and window objects they were built from.
  std::optional<commands::PaletteContext> context_;
  std::optional<commands::ShortcutCommands> commands_;
  int presses_ = 0;  // presses of the palette shortcut that reached its action
};

TEST_F(PaletteTest, ShortcutShowsThePaletteAndHandsFocusBackOnTheNextPress) {
  testing::TargetWindow target("editor", "Editor");
  // The editor has to be in front before the press, because the toggle remembers whichever window
  // is active at that moment.
  ASSERT_TRUE(becomes_active(target.id()));

  press_palette_shortcut();  // first press: the palette is built
  ASSERT_TRUE(window_->exists());
  ASSERT_TRUE(becomes_active(window_->id()));
  ASSERT_TRUE(commands::get_previous_app());
  EXPECT_EQ(commands::get_previous_app()->id, target.id());
  EXPECT_EQ(commands::get_previous_app()->wm_class, "Editor");
  EXPECT_TRUE(window_->hides_on_focus_loss);

  // 310 ms is just over the 300 ms debounce, so the next press counts as a new toggle.
  std::this_thread::sleep_for(310ms);
  testing::LogCapture log;
  press_palette_shortcut();  // second press: hidden, focus back to the editor
  EXPECT_TRUE(log.contains("Hiding palette window"));
  EXPECT_TRUE(log.contains("Restoring focus to: Editor"));
  EXPECT_EQ(window_->hides, 1);
  EXPECT_EQ(window_->is_visible(), false);
  EXPECT_TRUE(becomes_active(target.id()));

  std::this_thread::sleep_for(310ms);
  // Changed while the palette is hidden. The size must go from the 700 by 580 of "comfortable" to
  // 800 by 660 on the existing window, which is why the build count stays at 1.
  scale_ = "large";
  press_palette_shortcut();  // third press: shown again at the current size
  EXPECT_TRUE(becomes_active(window_->id()));
  EXPECT_EQ(window_->builds, 1);
  EXPECT_EQ(window_->last_size, (commands::PaletteSize{800, 660}));
}

TEST_F(PaletteTest, PreloadedPaletteIsOnlyShownByTheFirstPress) {
  // Preloading builds the window but leaves it hidden, already set to hide on focus loss. The
  // first press then has to show that window instead of building another.
  ASSERT_EQ(commands::preload_palette_window(*context_), Status{});
  ASSERT_TRUE(window_->exists());
  EXPECT_EQ(window_->is_visible(), false);
  EXPECT_TRUE(window_->hides_on_focus_loss);
  ASSERT_EQ(commands::preload_palette_window(*context_), Status{});  // a second preload builds nothing

  testing::TargetWindow target("editor", "Editor");
  ASSERT_TRUE(becomes_active(target.id()));
  press_palette_shortcut();
  EXPECT_TRUE(becomes_active(window_->id()));
  EXPECT_EQ(window_->builds, 1);
  ASSERT_TRUE(commands::get_previous_app());
  // The preload must not have affected what is remembered: the press still records the editor that
  // was in front.
  EXPECT_EQ(commands::get_previous_app()->id, target.id());
}

TEST_F(PaletteTest, SecondPressWithin300MsIsIgnored) {
  testing::LogCapture log;
  // A 20 ms delay puts both chords well inside the 300 ms window, so the second one arrives while
  // the first still blocks it.
  ASSERT_TRUE(testing::run_xdotool({"key", "--delay", "20", "ctrl+shift+p", "ctrl+shift+p"}));
  EXPECT_TRUE(testing::wait_until(
      [&] {
        shortcuts_->dispatch_pending();
        // The log line is the signal to wait for, since an ignored press changes nothing on
        // screen.
        return log.contains("Palette toggle ignored (debounce)");
      },
      std::chrono::seconds(5)));
  ASSERT_TRUE(becomes_active(window_->id()));
  EXPECT_EQ(window_->builds, 1);
  // Had the second press been accepted, it would have hidden the palette the first one opened, and
  // this count would be 1.
  EXPECT_EQ(window_->hides, 0);
}

TEST_F(PaletteTest, OwnWindowIsNeverRemembered) {
  testing::TargetWindow target("editor", "Editor");
  ASSERT_TRUE(becomes_active(target.id()));
  // Showing the palette directly skips the toggle, so the test saves the front window itself,
  // while the editor is still active.
  commands::save_frontmost_app(*focus_);
  ASSERT_EQ(commands::show_palette_window(*context_), Status{});
  ASSERT_TRUE(becomes_active(window_->id()));
  commands::save_frontmost_app(*focus_);  // the palette itself is in front now
  // The second save saw the palette in front and kept the editor. Remembering the palette would
  // make the next hand-back aim at the window being hidden.
  EXPECT_EQ(commands::get_previous_app()->id, target.id());
}

TEST_F(PaletteTest, HideCommandHandsFocusBack) {
  testing::TargetWindow target("editor", "Editor");
  ASSERT_TRUE(becomes_active(target.id()));
  commands::save_frontmost_app(*focus_);
  ASSERT_EQ(commands::show_palette_window(*context_), Status{});
  ASSERT_TRUE(becomes_active(window_->id()));
  EXPECT_TRUE(window_->hides_on_focus_loss);

  // The plain hide restores focus by itself, using the window saved above;
  // hide_palette_window_no_restore() is the variant that does not.
  ASSERT_EQ(commands::hide_palette_window(*context_), Status{});
  EXPECT_EQ(window_->is_visible(), false);
  EXPECT_TRUE(becomes_active(target.id()));
}

TEST_F(PaletteTest, HideAfterOurWindowCameForwardLeavesItInFront) {
  testing::TargetWindow target("editor", "Editor");
  ASSERT_TRUE(becomes_active(target.id()));
  commands::save_frontmost_app(*focus_);
  ASSERT_EQ(commands::show_palette_window(*context_), Status{});
  ASSERT_TRUE(becomes_active(window_->id()));

  // Edit / Open Library: the library window comes forward, then the palette hides.
  testing::TargetWindow library("tessary", "Tessary");
  // Tells the palette code that focus has moved on purpose, so the hide below must not pull the
  // editor back over the library.
  commands::note_own_window_brought_forward();
  ASSERT_TRUE(focus_->activate_and_wait(host::WindowInfo{library.id()}, 40, 25)) << "library not activated";
  testing::LogCapture log;
  ASSERT_EQ(commands::hide_palette_window(*context_), Status{});
  EXPECT_EQ(window_->is_visible(), false);
  EXPECT_FALSE(log.contains("Restoring focus to"));
  // Activation is asynchronous, so an unwanted hand-back could arrive late. The pause gives it
  // time to show before the active window is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(active_id(), library.id());

  // The next appearance hands focus back as usual.
  ASSERT_TRUE(focus_->activate_and_wait(host::WindowInfo{target.id()}, 40, 25));
  // The note applies to one appearance. A full save, show and hide cycle proves it was cleared,
  // since a leftover note would leave the editor without focus.
  commands::save_frontmost_app(*focus_);
  ASSERT_EQ(commands::show_palette_window(*context_), Status{});
  ASSERT_TRUE(becomes_active(window_->id()));
  ASSERT_EQ(commands::hide_palette_window(*context_), Status{});
  EXPECT_TRUE(becomes_active(target.id()));
}

TEST_F(PaletteTest, OperationsWithoutAPaletteDoNothing) {
  // With no palette built, these calls report success, so callers need not check for one first.
  // The resize must not create a window as a side effect either.
  EXPECT_EQ(commands::hide_palette_window(*context_), Status{});
  EXPECT_EQ(commands::hide_palette_window_no_restore(*context_), Status{});
  EXPECT_EQ(commands::resize_palette_window(*context_, 300, 200), Status{});
  EXPECT_FALSE(window_->exists());
}

TEST_F(PaletteTest, ResizeOfAHiddenPaletteDoesNotShowIt) {
  commands::show_or_create_palette_window(*context_);
  ASSERT_TRUE(becomes_active(window_->id()));
  EXPECT_TRUE(window_->hides_on_focus_loss);
  // Hidden without handing focus back, because no target window was opened in this test.
  ASSERT_EQ(commands::hide_palette_window_no_restore(*context_), Status{});
  ASSERT_EQ(commands::resize_palette_window(*context_, 640, 480), Status{});
  // The new size is applied while the window stays hidden.
  EXPECT_EQ(window_->last_size, (commands::PaletteSize{640, 480}));
  EXPECT_EQ(window_->is_visible(), false);
}

}  // namespace
}  // namespace tessary
