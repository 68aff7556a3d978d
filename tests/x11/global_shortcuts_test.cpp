// Global shortcuts on a real X server: key grabs pressed with xdotool, lock-modifier variants,
// shortcuts held by another program, and the shortcut commands on top.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include "commands/shortcuts.hpp"
#include "host/x11_global_shortcuts.hpp"
#include "support/log_capture.hpp"
#include "x_session.hpp"

namespace tessary {
namespace {

using std::chrono_literals::operator""ms;
using testing::XSession;

// Reads key events for `duration`, or until `done` holds.
void pump(host::X11GlobalShortcuts& shortcuts, std::chrono::milliseconds duration,
          const std::function<bool()>& done = {}) {
  // Without `done` the loop runs for the whole duration, which is what the tests that expect no
  // event rely on. With it, the loop ends right after the dispatch that made it true.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    // Dispatching comes before the wait because poll sees just the bytes still unread on the
    // socket, not events the client library has already queued. The 10 ms limit on the poll keeps
    // the deadline and `done` checked even when the server sends nothing, so poll's own result
    // does not matter.
    shortcuts.dispatch_pending();
    if (done && done()) return;
    pollfd fd{shortcuts.connection_fd(), POLLIN, 0};
    ::poll(&fd, 1, 10);
  }
}

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session has to exist before open(), which is given no display name and so depends on the
    // environment the session prepares. A failed ASSERT in here keeps the test body from running
    // with a null shortcuts_.
    XSession::get();
    auto opened = host::X11GlobalShortcuts::open();
    ASSERT_TRUE(opened) << opened.error();
    shortcuts_ = std::move(*opened);
  }

  // Dereferences the parse result unchecked, so callers must pass a spelling that is valid;
  // malformed ones are tested through the commands instead.
  host::Accelerator parse(const std::string& text) { return *host::parse_accelerator(text); }

  std::unique_ptr<host::X11GlobalShortcuts> shortcuts_;
};

TEST_F(GlobalShortcutsTest, OnePressAndReleaseGiveOneEventOfEach) {
  int pressed = 0;
  int released = 0;
  ASSERT_TRUE(shortcuts_->register_shortcut(parse("CommandOrControl+Shift+P"),
                                            [&](const host::Accelerator&, host::ShortcutState s) {
                                              (s == host::ShortcutState::pressed ? pressed : released)++;
                                            }));
  // One xdotool "key" presses the chord and lets it go again, so a single call should produce both
  // states.
  ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+shift+p"}));
  pump(*shortcuts_, 2000ms, [&] { return released == 1; });
  // The first pump stops at the first release. This one keeps reading for another 100 ms, so that
  // a duplicate event from one of the extra grabs would still be counted before the checks.
  pump(*shortcuts_, 100ms);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(released, 1);
}

TEST_F(GlobalShortcutsTest, MainLoopDispatchesPresses) {
  int pressed = 0;
  ASSERT_TRUE(shortcuts_->register_shortcut(parse("Super+Shift+Y"),
                                            [&](const host::Accelerator&, host::ShortcutState s) {
                                              if (s == host::ShortcutState::pressed) ++pressed;
                                            }));
  // From here on the GLib main context delivers the events. The test does not call pump(), so a
  // press can be counted just through the attached source.
  shortcuts_->attach_to_main_context();
  ASSERT_TRUE(testing::run_xdotool({"key", "super+shift+y"}));
  EXPECT_TRUE(testing::wait_until(
      [&] {
        // FALSE makes the iteration non-blocking: it drains what is ready and returns, leaving
        // wait_until to enforce the five seconds.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return pressed == 1;
      },
      std::chrono::seconds(5)));
}

TEST_F(GlobalShortcutsTest, OtherModifiersOrKeysDoNotTrigger) {
  int pressed = 0;
  ASSERT_TRUE(shortcuts_->register_shortcut(parse("Ctrl+Shift+P"),
                                            [&](const host::Accelerator&, host::ShortcutState s) {
                                              if (s == host::ShortcutState::pressed) ++pressed;
                                            }));
  // The three chords miss in different ways: the first lacks Shift, the second has another main
  // key, and the third adds Alt to an otherwise matching chord.
  ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+p", "ctrl+shift+o", "ctrl+alt+shift+p"}));
  // No `done` is passed, because the absence of an event can be shown just by waiting the time
  // out.
  pump(*shortcuts_, 300ms);
  EXPECT_EQ(pressed, 0);
}

// The parameter is the xdotool name of a lock key, pressed once to switch the lock on and once
// more to switch it off.
class LockModifierTest : public GlobalShortcutsTest,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(LockModifierTest, ShortcutWorksWithTheLockOn) {
  int pressed = 0;
  // X matches a key grab against the exact modifier state, and an active lock is part of that
  // state. A grab for Ctrl+Alt+J alone would miss the press below, so registration has to cover
  // the lock variants too.
  ASSERT_TRUE(shortcuts_->register_shortcut(parse("Ctrl+Alt+J"),
                                            [&](const host::Accelerator&, host::ShortcutState s) {
                                              if (s == host::ShortcutState::pressed) ++pressed;
                                            }));
  ASSERT_TRUE(testing::run_xdotool({"key", GetParam()}));  // turn the lock on
  ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+alt+j"}));
  pump(*shortcuts_, 2000ms, [&] { return pressed == 1; });
  // Lock state lives in the X server and would carry over into later tests, so it is undone before
  // the count is checked.
  ASSERT_TRUE(testing::run_xdotool({"key", GetParam()}));  // and off again
  EXPECT_EQ(pressed, 1);
}

INSTANTIATE_TEST_SUITE_P(Locks, LockModifierTest, ::testing::Values("Caps_Lock", "Num_Lock"));

TEST_F(GlobalShortcutsTest, ShortcutHeldByAnotherProgramIsRefused) {
  // Key grabs belong to a client connection, so a second connection in this process conflicts just
  // as another program would.
  auto other = host::X11GlobalShortcuts::open();
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->register_shortcut(parse("Ctrl+Alt+K"), {}));
  const auto refused = shortcuts_->register_shortcut(parse("Ctrl+Alt+K"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the shortcut Ctrl+Alt+K is already taken by another program");
  // A refused registration must not leave an entry behind, or the shortcut would look registered
  // without holding its grab.
  EXPECT_FALSE(shortcuts_->is_registered(parse("Ctrl+Alt+K")));

  // Once the other program lets go, the shortcut is free again.
  ASSERT_TRUE((*other)->unregister_shortcut(parse("Ctrl+Alt+K")));
  EXPECT_TRUE(shortcuts_->register_shortcut(parse("Ctrl+Alt+K"), {}));
}

TEST_F(GlobalShortcutsTest, UnregisteredShortcutNoLongerFires) {
  int pressed = 0;
  ASSERT_TRUE(shortcuts_->register_shortcut(parse("Ctrl+Shift+U"),
                                            [&](const host::Accelerator&, host::ShortcutState) {
                                              // Counts presses and releases alike, so either one
                                              // arriving after the removal fails the test.
                                              ++pressed;
                                            }));
  // Removal goes by the parsed accelerator, not the text: the lower-case spelling removes what was
  // registered as Ctrl+Shift+U.
  ASSERT_TRUE(shortcuts_->unregister_shortcut(parse("ctrl+shift+u")));
  EXPECT_FALSE(shortcuts_->is_registered(parse("Ctrl+Shift+U")));
  ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+shift+u"}));
  pump(*shortcuts_, 300ms);
  EXPECT_EQ(pressed, 0);
}

class ShortcutCommandsTest : public GlobalShortcutsTest {
 protected:
  void SetUp() override {
    // The base set-up fills shortcuts_, which the next line dereferences. Of the two callbacks,
    // the palette action comes first and the library action second.
    GlobalShortcutsTest::SetUp();
    commands_.emplace(*shortcuts_, [this] { ++palette_presses_; }, [this] { ++library_presses_; });
  }
  // As a member of the derived fixture this is destroyed before the base's shortcuts_, so the
  // commands do not outlive the object they were built on.
  std::optional<commands::ShortcutCommands> commands_;
  int palette_presses_ = 0;
  int library_presses_ = 0;
};

TEST_F(ShortcutCommandsTest, EverySpellingNamesTheSameShortcut) {
  ASSERT_EQ(commands_->register_shortcut("CommandOrControl+Shift+P"), true);
  // Spaces around the plus signs, letter case, the CmdOrCtrl and Control aliases and the KeyP form
  // all reduce to one accelerator.
  for (const auto* spelling : {"ctrl + shift + p", "CmdOrCtrl+Shift+KeyP", "Control+Shift+p"}) {
    EXPECT_EQ(commands_->is_shortcut_registered(spelling), true) << spelling;
  }
  // A valid accelerator that is not registered answers false, not an error. It also shows that
  // CommandOrControl does not stand for Super here.
  EXPECT_EQ(commands_->is_shortcut_registered("Super+Shift+P"), false);
}

TEST_F(ShortcutCommandsTest, PalettePressTogglesOnceOnTheKeyDown) {
  testing::LogCapture log;
  ASSERT_EQ(commands_->register_shortcut("CommandOrControl+Shift+P"), true);
  EXPECT_TRUE(log.contains("Attempting to register palette shortcut: CommandOrControl+Shift+P"));
  EXPECT_TRUE(log.contains("Palette shortcut registered successfully: CommandOrControl+Shift+P"));
  ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+shift+p"}));
  pump(*shortcuts_, 2000ms, [&] { return palette_presses_ == 1; });
  // The release is dispatched in this extra time. The count has to stay at 1, since a toggle on
  // release as well would hide the palette again at once.
  pump(*shortcuts_, 100ms);
  EXPECT_EQ(palette_presses_, 1);
  EXPECT_EQ(library_presses_, 0);
  EXPECT_TRUE(log.contains("Palette shortcut triggered!"));
}

TEST_F(ShortcutCommandsTest, LibraryTakesOverThePaletteAccelerator) {
  ASSERT_EQ(commands_->register_shortcut("Ctrl+Shift+L"), true);
  // The accelerator is already held by the palette, under another spelling. Registering it for the
  // library succeeds and replaces the action, so the press below must reach the library counter
  // and leave the palette's at 0.
  ASSERT_EQ(commands_->register_library_shortcut("ctrl+shift+l"), true);
  ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+shift+l"}));
  pump(*shortcuts_, 2000ms, [&] { return library_presses_ == 1; });
  EXPECT_EQ(library_presses_, 1);
  EXPECT_EQ(palette_presses_, 0);
}

TEST_F(ShortcutCommandsTest, ErrorsCarryTheirPrefixes) {
  // Splitting at the plus signs gives "Ctrl", an empty token and "P"; the empty one in the middle
  // is what gets reported.
  EXPECT_EQ(commands_->register_shortcut("Ctrl++P").error(),
            "Invalid shortcut format: Found empty token while parsing hotkey: Ctrl++P");
  // Two modifiers and no main key. Parsing fails before any lookup, so unregistering gives the
  // same format prefix as registering.
  EXPECT_EQ(commands_->unregister_shortcut("Shift+Alt").error(),
            "Invalid shortcut format: Invalid hotkey format: \"Shift+Alt\", an hotkey should have "
            "the modifiers first and only one main key, for example: \"Shift + Alt + K\"");
  // Compares just the start of the message, leaving the rest of its wording free to change.
  EXPECT_TRUE(commands_->is_shortcut_registered("Shift+Foo").error().starts_with(
      "Invalid shortcut format: Couldn't recognize \"Foo\" as a valid key for hotkey"));

  // This accelerator parses, so the failure comes from the grab and carries the other prefix,
  // "Failed to register shortcut".
  auto other = host::X11GlobalShortcuts::open();
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->register_shortcut(parse("Ctrl+Alt+M"), {}));
  EXPECT_EQ(commands_->register_shortcut("Ctrl+Alt+M").error(),
            "Failed to register shortcut: the shortcut Ctrl+Alt+M is already taken by another "
            "program");
}

TEST_F(ShortcutCommandsTest, UnregisterAllLeavesNothing) {
  EXPECT_EQ(commands_->unregister_all_shortcuts(), true);  // nothing registered yet
  ASSERT_EQ(commands_->register_shortcut("Ctrl+Shift+P"), true);
  ASSERT_EQ(commands_->register_library_shortcut("Ctrl+Shift+L"), true);
  EXPECT_EQ(commands_->unregister_all_shortcuts(), true);
  // Both must be gone: the palette and library shortcuts are registered separately, but one call
  // removes them together.
  EXPECT_EQ(commands_->is_shortcut_registered("Ctrl+Shift+P"), false);
  EXPECT_EQ(commands_->is_shortcut_registered("Ctrl+Shift+L"), false);
}

TEST_F(ShortcutCommandsTest, PermissionTestLeavesNothingBehind) {
  EXPECT_TRUE(commands_->test_shortcut_permission());
  // The test works by really registering its accelerator, so it has to release it again
  // afterwards.
  EXPECT_EQ(commands_->is_shortcut_registered(commands::kPermissionTestAccelerator), false);
}

TEST_F(ShortcutCommandsTest, PermissionTestKeepsTheUsersOwnShortcut) {
  // This is the very accelerator the permission test tries out, so a careless clean-up there would
  // remove the user's registration.
  ASSERT_EQ(commands_->register_shortcut("Ctrl+Shift+Alt+F12"), true);
  EXPECT_TRUE(commands_->test_shortcut_permission());
  EXPECT_EQ(commands_->is_shortcut_registered("Ctrl+Shift+Alt+F12"), true);
  // is_registered alone would not notice a lost grab or a replaced callback. A real press shows
  // that the shortcut still reaches the palette action.
  ASSERT_TRUE(testing::run_xdotool({"key", "ctrl+shift+alt+F12"}));
  pump(*shortcuts_, 2000ms, [&] { return palette_presses_ == 1; });
  EXPECT_EQ(palette_presses_, 1);
}

TEST_F(ShortcutCommandsTest, PermissionTestFailsWhenTheSystemRefuses) {
  auto other = host::X11GlobalShortcuts::open();
  ASSERT_TRUE(other);
  // Registered here as Ctrl+Shift+Alt, but the message below says Ctrl+Alt+Shift: errors print the
  // accelerator in a fixed modifier order, not as it was typed.
  ASSERT_TRUE((*other)->register_shortcut(parse("Ctrl+Shift+Alt+F12"), {}));
  testing::LogCapture log;
  EXPECT_FALSE(commands_->test_shortcut_permission());
  EXPECT_TRUE(log.contains(
      "Shortcut permission test failed: the shortcut Ctrl+Alt+Shift+F12 is already taken by "
      "another program"));
}

}  // namespace
}  // namespace tessary
