// Opening the input features: X11 when a display is there, stand-ins that say why otherwise.
#include "host/x11_input.hpp"

#include <gtest/gtest.h>

#include "commands/shortcuts.hpp"
#include "x_session.hpp"

namespace tessary::host {
namespace {

TEST(DesktopInput, OpensOnTheXSession) {
  // The session comes first because it sets DISPLAY, and the call below names no display of its
  // own.
  testing::XSession::get();
  auto input = open_desktop_input();
  ASSERT_TRUE(input.available) << input.unavailable_reason;
  EXPECT_TRUE(input.shortcuts->register_shortcut(*parse_accelerator("Ctrl+Alt+F9"), {}));
  EXPECT_TRUE(input.shortcuts->is_registered(*parse_accelerator("Ctrl+Alt+F9")));
}

TEST(DesktopInput, WithoutAnXDisplayEveryFeatureSaysWhy) {
  // A display name that cannot be opened still yields usable feature objects. The same reason text
  // comes back from focus and keystroke unchanged, while the shortcut commands put their own
  // prefix in front of it.
  auto input = open_desktop_input("/nonexistent/x-display:1");
  ASSERT_FALSE(input.available);
  const std::string reason =
      "this needs an X11 session (cannot open the X display /nonexistent/x-display:1)";
  EXPECT_EQ(input.unavailable_reason, reason);
  EXPECT_EQ(input.focus->active_window().error(), reason);
  EXPECT_EQ(input.keystroke->send(nullptr, 30).error(), reason);

  commands::ShortcutCommands shortcuts(*input.shortcuts, {}, {});
  EXPECT_EQ(shortcuts.register_shortcut("CommandOrControl+Shift+P").error(),
            "Failed to register shortcut: " + reason);
  // Removing everything succeeds even here, since nothing could be registered; the permission test
  // has to attempt a registration and so reports false.
  EXPECT_EQ(shortcuts.unregister_all_shortcuts(), true);
  EXPECT_FALSE(shortcuts.test_shortcut_permission());
}

}  // namespace
}  // namespace tessary::host
