// A diff window through the host, as open_diff_window makes it: a real GTK window with its page
// loaded at the encoded address, a normal title bar, and the size and lower bound of the rules.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/diff_windows.hpp"
#include "gui_session.hpp"
#include "host/host.hpp"

namespace tessary::app {
namespace {

TEST(DiffWindow, OpensADecoratedFocusedWindowOnTheDiffPage) {
  testing::start_gui_session();
  testing::AssetTableFixture assets{{{"/index.html", "<!doctype html><title>Page</title>"}}};
  host::Host host(host::HostOptions{assets.table(), {}, "default-src 'self'", "1.16.0", false});
  HostDiffWindows windows(host);
  ASSERT_TRUE(commands::git::open_diff_window(windows, "/home/a b/proj", "src/main.cpp"));

  const auto labels = host.window_labels();
  ASSERT_EQ(labels.size(), 1u);
  const std::string label = labels.front();
  EXPECT_TRUE(label.starts_with("diff-"));
  GtkWindow* window = host.gtk_window(label);
  EXPECT_STREQ(gtk_window_get_title(window), "Diff: main.cpp");
  EXPECT_TRUE(gtk_window_get_decorated(window));
  EXPECT_TRUE(gtk_window_get_resizable(window));
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 700);
  EXPECT_EQ(host.is_visible(label), true);

  // The window manager honours the lower bound: a smaller size is refused.
  ASSERT_TRUE(host.set_size(label, 300, 200));
  ASSERT_TRUE(testing::run_until([&] {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return w == 600 && h == 400;
  }));

  WebKitWebView* view = host.web_view(label);
  ASSERT_TRUE(testing::wait_for_page(view));
  const auto where = testing::run_page_function(view, "return [location.pathname, location.search];");
  EXPECT_EQ(where, nlohmann::json::array({"/diff", "?repo=%2Fhome%2Fa%20b%2Fproj&file=src%2Fmain.cpp"}));
}

}  // namespace
}  // namespace tessary::app
