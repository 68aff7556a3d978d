// Start-up windows: the first shown one is on screen in the page background colour before its
// page (and the web engine) is made; the hidden ones wait until the shown page has loaded, or
// until something needs them earlier, and are built exactly once.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/startup_windows.hpp"
#include "gui_session.hpp"
#include "host/host.hpp"
#include "host/window_paint.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace tessary::app {
namespace {

using testing::run_until;

host::WindowSpec spec_of(const char* label, const char* url, bool visible) {
  host::WindowSpec spec;
  spec.label = label;
  spec.url = url;
  spec.title = label;
  spec.visible = visible;
  return spec;
}

class StartupWindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::start_gui_session(); }

  void SetUp() override {
    auto permissions = host::PermissionTable::from_json(nlohmann::json::parse(R"({"windows": []})"));
    host_ = std::make_unique<host::Host>(
        host::HostOptions{assets_.table(), *permissions, "default-src 'self'", "1.16.0", false, true});
  }
  void TearDown() override { host_.reset(); }

  void settle() { run_until([] { return false; }, std::chrono::milliseconds(300)); }

  std::vector<host::WindowSpec> specs_{spec_of("main", "/index.html", true),
                                       spec_of("tray-panel", "/tray-panel.html", false),
                                       spec_of("other", "/tray-panel.html", false)};
  testing::TempHome home_;
  testing::AssetTableFixture assets_{{{"/index.html", "<!doctype html><title>Main</title>"},
                                      {"/tray-panel.html", "<!doctype html><title>Panel</title>"}}};
  std::unique_ptr<host::Host> host_;
};

TEST_F(StartupWindowsTest, HiddenWindowsAreBuiltOnceTheShownPageHasLoaded) {
  int built = 0;
  bool main_loading_then = true;
  ASSERT_TRUE(create_startup_windows(*host_, specs_, [&] {
                built++;
                main_loading_then = webkit_web_view_is_loading(host_->web_view("main")) != FALSE;
              }).has_value());
  EXPECT_TRUE(host_->has_window("main"));
  EXPECT_FALSE(host_->has_window("tray-panel"));
  EXPECT_FALSE(host_->has_window("other"));

  ASSERT_TRUE(run_until([&] { return host_->has_window("tray-panel") && host_->has_window("other"); }));
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(main_loading_then);
  EXPECT_EQ(host_->is_visible("tray-panel"), false);
  ASSERT_TRUE(testing::wait_for_page(host_->web_view("tray-panel")));
  EXPECT_STREQ(webkit_web_view_get_uri(host_->web_view("tray-panel")), "app://localhost/tray-panel.html");
}

// The colour of the middle of a window as it is on screen.
GdkRGBA colour_on_screen(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(native, gdk_window_get_width(native) / 2,
                                                gdk_window_get_height(native) / 2, 1, 1);
  GdkRGBA colour{-1, -1, -1, 1};
  if (pixel == nullptr) return colour;
  const guchar* bytes = gdk_pixbuf_read_pixels(pixel);
  colour = {bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, 1.0};
  g_object_unref(pixel);
  return colour;
}

bool same_colour(const GdkRGBA& a, const char* expected) {
  GdkRGBA b{};
  if (!gdk_rgba_parse(&b, expected)) return false;
  return std::abs(a.red - b.red) < 0.01 && std::abs(a.green - b.green) < 0.01 && std::abs(a.blue - b.blue) < 0.01;
}

TEST_F(StartupWindowsTest, TheShownWindowIsDrawnInThePageColourBeforeItsPageIsMade) {
  host::set_page_background("#123456");
  bool mapped_then = false;
  GdkRGBA colour_then{};
  int started = 0;
  ASSERT_TRUE(create_startup_windows(
                  *host_, specs_, [] {},
                  [&] {
                    started++;
                    GtkWindow* window = host_->gtk_window("main");
                    mapped_then = gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE;
                    colour_then = colour_on_screen(window);
                  })
                  .has_value());
  EXPECT_EQ(host_->web_view("main"), nullptr);
  EXPECT_EQ(started, 0);

  ASSERT_TRUE(run_until([&] { return started > 0; }));
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(mapped_then);
  EXPECT_TRUE(same_colour(colour_then, "#123456"))
      << "first frame was " << colour_then.red << " " << colour_then.green << " " << colour_then.blue;
  ASSERT_NE(host_->web_view("main"), nullptr);
  ASSERT_TRUE(testing::wait_for_page(host_->web_view("main")));
  EXPECT_STREQ(webkit_web_view_get_uri(host_->web_view("main")), "app://localhost/index.html");
  ASSERT_TRUE(run_until([&] { return host_->has_window("tray-panel"); }));
  host::set_page_background("#0f1115");
}

// A window hidden before its first frame (start minimized), or destroyed, never waits for one.
TEST_F(StartupWindowsTest, AWindowHiddenOrGoneBeforeItsFirstFrameWaitsForNone) {
  int started = 0;
  ASSERT_TRUE(create_startup_windows(*host_, specs_, [] {}, [&] { started++; }).has_value());
  ASSERT_TRUE(host_->hide("main").has_value());
  EXPECT_EQ(started, 1);
  ASSERT_NE(host_->web_view("main"), nullptr);
  ASSERT_TRUE(testing::wait_for_page(host_->web_view("main")));
  EXPECT_EQ(host_->is_visible("main"), false);

  bool made = false;
  ASSERT_TRUE(host_->create_window_page_after_frame(spec_of("late", "/index.html", true),
                                                    [&](WebKitWebView*) { made = true; })
                  .has_value());
  ASSERT_TRUE(host_->destroy("late").has_value());
  settle();
  run_until([] { return false; }, std::chrono::milliseconds(1200));  // past the wait for a frame
  EXPECT_FALSE(made);
  EXPECT_FALSE(host_->has_window("late"));
}

TEST_F(StartupWindowsTest, ANeedBeforeTheLoadBuildsThemAtOnceAndOnlyOnce) {
  testing::LogCapture log;
  int built = 0;
  ASSERT_TRUE(create_startup_windows(*host_, specs_, [&] { built++; }).has_value());
  build_waiting_windows();
  EXPECT_TRUE(host_->has_window("tray-panel"));
  EXPECT_TRUE(host_->has_window("other"));
  EXPECT_EQ(built, 1);
  // The shown window's page was made first, so that the hidden ones share its web process.
  EXPECT_NE(host_->web_view("main"), nullptr);

  ASSERT_TRUE(testing::wait_for_page(host_->web_view("main")));
  settle();
  build_waiting_windows();
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(log.contains("Failed to build window"));
}

TEST_F(StartupWindowsTest, AnActionAskedForWhileTheyWaitFollowsTheirBuildOnce) {
  ASSERT_TRUE(create_startup_windows(*host_, specs_, [] {}).has_value());
  std::vector<std::string> runs;
  when_startup_windows_built([&] { runs.push_back(host_->has_window("tray-panel") ? "after the build" : "before"); });
  EXPECT_TRUE(runs.empty());
  build_waiting_windows();
  when_startup_windows_built([&] { runs.push_back("at once"); });
  build_waiting_windows();
  EXPECT_EQ(runs, (std::vector<std::string>{"after the build", "at once"}));
}

TEST_F(StartupWindowsTest, WithNothingShownEveryWindowIsBuiltAtOnce) {
  int built = 0;
  specs_[0].visible = false;
  ASSERT_TRUE(create_startup_windows(*host_, specs_, [&] { built++; }).has_value());
  EXPECT_TRUE(host_->has_window("main"));
  EXPECT_TRUE(host_->has_window("tray-panel"));
  EXPECT_EQ(built, 1);
}

TEST_F(StartupWindowsTest, AFailingShownWindowIsAnswered) {
  specs_[0].url = "";
  specs_.push_back(spec_of("main", "/index.html", true));
  auto created = create_startup_windows(*host_, specs_, [] {});
  build_waiting_windows();
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "Window already exists: main");
}

}  // namespace
}  // namespace tessary::app
