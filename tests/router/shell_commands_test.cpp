// The shell's commands in the router before the desktop shell exists (or in a program without a
// desktop): every command that needs a window or the input layer says so instead of pretending to
// have acted, the permission tests answer without an error, and the traffic-light placement,
// which means nothing here, answers null.
#include <gtest/gtest.h>

#include "app/desktop_shell.hpp"
#include "app/router.hpp"
#include "app/shell_commands.hpp"

namespace tessary::app {
namespace {

struct ShellCase {
  const char* command;
  const char* arguments;
  const char* answer;  // the reply value as JSON, or the error text
  bool ok;
};

class ShellCommandsWithoutDesktop : public ::testing::TestWithParam<ShellCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(desktop_shell(), nullptr);
    bind_all_commands(router_);
  }
  Runtime runtime_{2, 1};
  Router router_{runtime_};
};

TEST_P(ShellCommandsWithoutDesktop, Answers) {
  const auto& c = GetParam();
  const auto answer = router_.call(c.command, Json::parse(c.arguments), CallContext{"palette"});
  if (c.ok) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), c.answer);
  } else {
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), c.answer);
  }
}

constexpr const char* kNoShell = kNoDesktopShellError;

INSTANTIATE_TEST_SUITE_P(
    Table, ShellCommandsWithoutDesktop,
    ::testing::Values(ShellCase{"show_library_window", "{}", kNoShell, false},
                      ShellCase{"show_palette_window", "{}", kNoShell, false},
                      ShellCase{"hide_palette_window", "{}", kNoShell, false},
                      ShellCase{"hide_palette_window_no_restore", "{}", kNoShell, false},
                      ShellCase{"resize_palette_window", R"({"width":700,"height":580})", kNoShell, false},
                      ShellCase{"paste_to_active_app", R"({"text":"ls"})", kNoShell, false},
                      ShellCase{"register_shortcut", R"({"shortcut":"Ctrl+Shift+P"})", kNoShell, false},
                      ShellCase{"register_library_shortcut", R"({"shortcut":"Ctrl+Shift+L"})", kNoShell, false},
                      ShellCase{"unregister_shortcut", R"({"shortcut":"Ctrl+Shift+P"})", kNoShell, false},
                      ShellCase{"unregister_all_shortcuts", "{}", kNoShell, false},
                      ShellCase{"is_shortcut_registered", R"({"shortcut":"Ctrl+Shift+P"})", kNoShell, false},
                      ShellCase{"set_panel_style", "{}", kNoShell, false},
                      ShellCase{"set_window_opacity", R"({"opacity":0.5})", kNoShell, false},
                      ShellCase{"enable_palette_style", "{}", kNoShell, false},
                      ShellCase{"enable_rounded_corners", "{}", kNoShell, false},
                      ShellCase{"enable_modern_window_style", "{}", kNoShell, false},
                      ShellCase{"show_without_activating", "{}", kNoShell, false},
                      ShellCase{"show_toast", R"({"message":"Copied"})", kNoShell, false},
                      ShellCase{"open_diff_window", R"({"repoRoot":"/r","filePath":"a"})", kNoShell, false},
                      ShellCase{"open_commit_diff_window", R"({"repoPath":"/r","commitHash":"abcd","filePath":"a"})",
                                kNoShell, false},
                      ShellCase{"reposition_traffic_lights", R"({"offsetX":8,"offsetY":4})", "null", true},
                      ShellCase{"test_shortcut_permission", "{}", "false", true},
                      ShellCase{"test_accessibility_permission", "{}", "true", true},
                      ShellCase{"request_accessibility_permission", "{}", "true", true},
                      ShellCase{"test_full_disk_access", "{}", "true", true}));

// Argument errors come before the missing desktop: a page learns what it sent wrong first.
TEST(ShellCommandArguments, MissingOpacityIsAnArgumentError) {
  Runtime runtime{2, 1};
  Router router{runtime};
  bind_all_commands(router);
  const auto answer = router.call("set_window_opacity", Json::object(), CallContext{"palette"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command `set_window_opacity` is missing its argument `opacity`");
}

}  // namespace
}  // namespace tessary::app
