// Start-up windows: the hidden ones wait until the shown page has loaded, or until something
// needs them earlier, and are built exactly once.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "app/startup_windows.hpp"
#include "gui_session.hpp"
#include "host/host.hpp"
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

TEST_F(StartupWindowsTest, ANeedBeforeTheLoadBuildsThemAtOnceAndOnlyOnce) {
  testing::LogCapture log;
  int built = 0;
  ASSERT_TRUE(create_startup_windows(*host_, specs_, [&] { built++; }).has_value());
  build_waiting_windows();
  EXPECT_TRUE(host_->has_window("tray-panel"));
  EXPECT_TRUE(host_->has_window("other"));
  EXPECT_EQ(built, 1);

  ASSERT_TRUE(testing::wait_for_page(host_->web_view("main")));
  settle();
  build_waiting_windows();
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(log.contains("Failed to build window"));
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
