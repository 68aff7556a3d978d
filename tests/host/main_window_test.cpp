// The main window's lifecycle through the host: close becomes hide, a missing window is rebuilt.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/deep_links.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "gui_session.hpp"
#include "host/host.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace tessary::app {
namespace {

using testing::run_until;

// Each test starts with a new host holding one main window that loads a tiny page from memory. The
// close handler is not installed here, so a test sees a close request hide the window only if it,
// or a function it calls, installs the handler.
class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_gui_session(); }

  void SetUp() override {
    // The main window's page may receive the sign-in completion and nothing else.
    auto permissions = host::PermissionTable::from_json(
        nlohmann::json::parse(R"({"windows": [{"label": "main", "receive": ["auth-callback"]}]})"));
    host_ = std::make_unique<host::Host>(
        host::HostOptions{assets_.table(), *permissions, "default-src 'self'", "1.16.0", false});
    host::WindowSpec spec;
    spec.label = kMainWindowLabel;
    spec.url = "/index.html";
    spec.title = "Tessary";
    // A fatal failure in SetUp keeps the test body from running, so the tests may take the window
    // as given.
    ASSERT_TRUE(host_->create_window(spec).has_value());
  }
  void TearDown() override { host_.reset(); }

  // The condition never holds, so this runs the main loop for the full 100 ms. It serves checks
  // that something did not happen, which have no condition to wait for.
  void settle() { run_until([] { return false; }, std::chrono::milliseconds(100)); }

  testing::TempHome home_;
  // The host is given a span into this table, so the table is declared before host_ and outlives
  // it.
  testing::AssetTableFixture assets_{{{"/index.html", "<!doctype html><title>Main</title>"}}};
  std::unique_ptr<host::Host> host_;
};

TEST_F(MainWindowTest, CloseRequestHidesTheWindowInsteadOfClosingIt) {
  testing::LogCapture log;
  install_main_window_close_handler(*host_);
  ASSERT_TRUE(host_->request_close(kMainWindowLabel).has_value());
  // Without this wait, a window whose destruction was still pending could pass for one that was
  // kept.
  settle();
  ASSERT_TRUE(host_->has_window(kMainWindowLabel));
  EXPECT_EQ(host_->is_visible(kMainWindowLabel), false);
  EXPECT_TRUE(log.contains("Main window hidden instead of closed"));

  show_or_create_main_window(*host_);
  EXPECT_EQ(host_->is_visible(kMainWindowLabel), true);
}

TEST_F(MainWindowTest, EveryShowPathRebuildsAMissingWindowThatThenHidesOnClose) {
  // The unary plus turns each lambda into a plain function pointer, giving all three the one type
  // that the braced list needs.
  for (auto show : {+[](host::Host& h) { show_or_create_main_window(h); },
                    +[](host::Host& h) { ASSERT_TRUE(show_library_window(h).has_value()); },
                    +[](host::Host& h) { show_library_window_sync(h); }}) {
    // The first round destroys the window from SetUp, the later ones the window that the previous
    // show path rebuilt. The label must be gone before the next show, or that call would find the
    // old window.
    ASSERT_TRUE(host_->destroy(kMainWindowLabel).has_value());
    ASSERT_TRUE(run_until([&] { return !host_->has_window(kMainWindowLabel); }));
    testing::LogCapture log;
    show(*host_);
    ASSERT_TRUE(host_->has_window(kMainWindowLabel));
    EXPECT_EQ(host_->is_visible(kMainWindowLabel), true);
    EXPECT_STREQ(gtk_window_get_title(host_->gtk_window(kMainWindowLabel)), "Tessary");
    int width = 0, height = 0;
    // This reads the size the window was set up with, which does not depend on what the X server
    // has granted so far.
    gtk_window_get_default_size(host_->gtk_window(kMainWindowLabel), &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);
    ASSERT_TRUE(testing::wait_for_page(host_->web_view(kMainWindowLabel)));
    EXPECT_STREQ(webkit_web_view_get_uri(host_->web_view(kMainWindowLabel)), "app://localhost/");
    EXPECT_TRUE(log.contains("Main window not found, recreating...") || log.contains("Creating new library window"));

    // This test never installs the close handler itself, so hiding here shows that the show path
    // put it on the rebuilt window.
    ASSERT_TRUE(host_->request_close(kMainWindowLabel).has_value());
    settle();
    ASSERT_TRUE(host_->has_window(kMainWindowLabel));
    EXPECT_EQ(host_->is_visible(kMainWindowLabel), false);
  }
}

// The counterpart to the tests above: it shows that hiding comes from the handler and is not the
// host's own answer to a close request.
TEST_F(MainWindowTest, WithoutTheHandlerACloseRequestDestroysTheWindow) {
  ASSERT_TRUE(host_->request_close(kMainWindowLabel).has_value());
  EXPECT_TRUE(run_until([&] { return !host_->has_window(kMainWindowLabel); }));
}

TEST_F(MainWindowTest, DeepLinksBecomeAuthCallbacksInOrderAndNeverReachTheLogWhole) {
  WebKitWebView* view = host_->web_view(kMainWindowLabel);
  ASSERT_TRUE(testing::wait_for_page(view));
  // The recorder is in place before the page names the event to the host, so no delivery can fall
  // between the two. The host sends events only to pages that have named them.
  testing::run_page_function(
      view,
      "window.seen = []; window.__tessaryEmit = (name, payload) => window.seen.push([name, payload]);"
      "await window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({cmd: 'host:event.listen', args: {event: 'auth-callback'}}));"
      "return 1;");
  // Hidden first, so that the visibility check below proves that handling a link shows the window.
  ASSERT_TRUE(host_->hide(kMainWindowLabel).has_value());
  testing::LogCapture log;
  // The first address has a known route and the second does not; both must still reach the page,
  // whole and in this order.
  const std::vector<std::string> urls = {"tessary://auth/callback?code=SECRET1#access_token=SECRET2",
                                         "tessary://elsewhere/x?token=SECRET3"};
  handle_deep_links(*host_, urls);
  EXPECT_EQ(host_->is_visible(kMainWindowLabel), true);
  // Delivery is asynchronous, so the page is polled. Each poll is itself a page call that runs the
  // main loop until it is answered.
  ASSERT_TRUE(run_until([&] { return testing::run_page_function(view, "return window.seen.length;") == 2; }));
  EXPECT_EQ(testing::run_page_function(view, "return window.seen;"),
            nlohmann::json::array({{"auth-callback", urls[0]}, {"auth-callback", urls[1]}}));
  // The marks in the query and the fragment share one prefix, so a single search per line covers
  // them all. The page gets the full addresses, while the log may show only scheme, host and path.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  EXPECT_TRUE(log.contains("Processing deep link URL: tessary://auth/callback (host: auth, path: /callback)"));
  EXPECT_TRUE(log.contains("Routing to auth-callback"));
  EXPECT_TRUE(log.contains(
      "Unknown deep link route: 'elsewhere' (url: tessary://elsewhere/x), treating as auth-callback"));
}

TEST_F(MainWindowTest, SizeAndPlacementFollowRequests) {
  ASSERT_TRUE(host_->set_size(kMainWindowLabel, 640, 480).has_value());
  ASSERT_TRUE(host_->move(kMainWindowLabel, 30, 40).has_value());
  ASSERT_TRUE(host_->set_keep_above(kMainWindowLabel, true).has_value());
  // Declared outside the wait so that the failure message can print the last size polled. The new
  // size arrives only after the X server has answered, hence the loop.
  int width = 0, height = 0;
  ASSERT_TRUE(run_until([&] {
    gtk_window_get_size(host_->gtk_window(kMainWindowLabel), &width, &height);
    return width == 640 && height == 480;
  }, std::chrono::seconds(5))) << width << "x" << height;
  // Refused requests come back as error values with exact texts: a zero width, even with a valid
  // height, and a label that no window has.
  EXPECT_EQ(host_->set_size(kMainWindowLabel, 0, 10), Status(fail("Invalid window size")));
  EXPECT_EQ(host_->show("nowhere"), Status(fail("Window not found: nowhere")));
  EXPECT_EQ(host_->is_visible("nowhere"), Result<bool>(fail("Window not found: nowhere")));
}

TEST_F(MainWindowTest, FocusLossIsReported) {
  host::WindowSpec other;
  other.label = "palette";
  other.url = "/index.html";
  other.title = "Palette";
  std::vector<bool> focus_events;
  host_->set_focus_handler(kMainWindowLabel, [&](bool focused) { focus_events.push_back(focused); });
  ASSERT_TRUE(host_->focus(kMainWindowLabel).has_value());
  // Lets the main window's gain of focus arrive first, so that focusing the palette afterwards is
  // a real loss to report.
  settle();
  ASSERT_TRUE(host_->create_window(other).has_value());
  ASSERT_TRUE(host_->focus("palette").has_value());
  // Without a window manager X focus moves only on request; the host asks for it on present.
  run_until([&] { return !focus_events.empty() && !focus_events.back(); }, std::chrono::seconds(3));
  // The wait's own result is not checked: no events at all skips the test, while events that end
  // in true fail the check below.
  if (focus_events.empty()) GTEST_SKIP() << "the X server gave no focus events without a window manager";
  EXPECT_FALSE(focus_events.back());
}

// A shown window waits only for the database and the start-minimized choice; housekeeping,
// scheduler and tray come after, once, however often they are asked for.
TEST_F(MainWindowTest, SetUpLeavesTheRestForLaterAndRunsItOnce) {
  SetupHooks& hooks = setup_hooks();
  // The hooks are shared by reference beyond this test, and the ones set below capture its local
  // vector, so the old set is kept and put back before the test ends.
  const SetupHooks saved = hooks;
  std::vector<std::string> steps;
  hooks.housekeeping = {[&] { steps.push_back("housekeeping"); }};
  hooks.start_scheduler = [&](host::Host&) { steps.push_back("scheduler"); };
  hooks.build_tray = [&](host::Host&) { steps.push_back("tray"); };
  run_setup(*host_);
  EXPECT_TRUE(steps.empty());
  EXPECT_FALSE(std::filesystem::exists(home_.db_path()));  // the first map waits for no database
  EXPECT_TRUE(finish_setup(*host_).has_value());
  // The second call must succeed as well but add no steps; the exact list at the end would show a
  // repeat.
  EXPECT_TRUE(finish_setup(*host_).has_value());
  EXPECT_TRUE(std::filesystem::exists(home_.db_path()));
  // The checks above are EXPECT, which do not leave the function on failure, so a failed one still
  // lets this restore run.
  hooks = saved;
  EXPECT_EQ(steps, (std::vector<std::string>{"housekeeping", "scheduler", "tray"}));
}

}  // namespace
}  // namespace tessary::app
