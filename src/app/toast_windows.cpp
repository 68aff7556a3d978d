#include "app/toast_windows.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>

#include "app/page_content.hpp"
#include "host/main_thread.hpp"

namespace tessary::app {

host::WindowSpec toast_window_spec(const std::string& label, const std::string& address) {
  host::WindowSpec spec;
  spec.label = label;
  spec.url = address;
  spec.title = "Toast";
  spec.width = commands::kToastWidth;
  spec.height = commands::kToastHeight;
  spec.resizable = false;
  spec.visible = false;
  spec.focus = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  return spec;
}

namespace {

// The corner radius of the toast's card, in logical pixels.
constexpr int kCardRadius = 12;

// The outline of a `width` by `height` card with corners of `radius`, row by row. The caller
// destroys it.
cairo_region_t* rounded_outline(int width, int height, int radius) {
  cairo_region_t* region = cairo_region_create();
  radius = std::min({radius, width / 2, height / 2});
  for (int y = 0; y < height; ++y) {
    // Rows within `radius` of the top or bottom edge are cut in at both ends along the corner circle.
    const int from_edge = std::min(y, height - 1 - y);
    int inset = 0;
    if (from_edge < radius) {
      const double dy = radius - from_edge - 0.5;
      inset = static_cast<int>(std::lround(radius - std::sqrt(static_cast<double>(radius) * radius - dy * dy)));
    }
    const cairo_rectangle_int_t row{inset, y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &row);
  }
  return region;
}

}  // namespace

Status HostToastWindows::build(const std::string& label, const std::string& address) {
  return host::call_on_main([&]() -> Status {
    if (auto built = host_.create_window(toast_window_spec(label, address)); !built) return built;
    GtkWindow* window = host_.gtk_window(label);
    // A notification that never takes the keyboard, whatever the window manager's focus rules.
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    // Placed by us, not the window manager (which would pull a window mapped off screen back on it),
    // like any notification popup: never managed, never focused.
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_set_override_redirect(native, TRUE);
    // Without a compositing manager the page fills the window with its card (see-through parts
    // would show black); the window takes the card's rounded outline instead.
    if (!gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window)))) {
      cairo_region_t* outline = rounded_outline(commands::kToastWidth, commands::kToastHeight, kCardRadius);
      gtk_widget_shape_combine_region(GTK_WIDGET(window), outline);
      cairo_region_destroy(outline);
    }
    return {};
  });
}

std::optional<commands::MonitorGeometry> HostToastWindows::current_monitor(const std::string& label) {
  return host::call_on_main([&]() -> std::optional<commands::MonitorGeometry> {
    GtkWindow* window = host_.gtk_window(label);
    if (window == nullptr) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native) : nullptr;
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return commands::MonitorGeometry{area.x * scale, area.y * scale, area.width * scale};
  });
}

std::optional<int> HostToastWindows::outer_width(const std::string& label) {
  return host::call_on_main([&]() -> std::optional<int> {
    GtkWindow* window = host_.gtk_window(label);
    if (window == nullptr) return std::nullopt;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    if (width <= 0) return std::nullopt;
    return width * gtk_widget_get_scale_factor(GTK_WIDGET(window));
  });
}

void HostToastWindows::move(const std::string& label, commands::ToastPosition position) {
  host::call_on_main([&] {
    GtkWindow* window = host_.gtk_window(label);
    if (window == nullptr) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    places_[label] = {position.x / scale, position.y / scale};
    (void)host_.move(label, position.x / scale, position.y / scale);
  });
}

namespace {

// Beyond the edge of any monitor layout.
constexpr int kOffScreen = -32000;
// The card's fade-in has begun (its opacity is past 0).
constexpr const char* kFadingIn =
    "const card = document.querySelector('.toast-pill'); return !!card && Number(getComputedStyle(card).opacity) > 0;";

}  // namespace

void HostToastWindows::show(const std::string& label, std::function<void()> on_shown) {
  host::call_on_main([&] {
    // Mapped once the page has put its message in, off screen until its card fades in.
    when_page_has_content(host_, label, [this, label, on_shown = std::move(on_shown)]() mutable {
      const auto place = places_.find(label);
      if (place == places_.end()) {
        if (host_.show(label)) on_shown();
        return;
      }
      const auto [x, y] = place->second;
      places_.erase(place);
      if (!host_.move(label, kOffScreen, kOffScreen) || !host_.show(label)) return;
      when_page_answers(host_, label, kFadingIn, [this, label, x, y, on_shown = std::move(on_shown)] {
        if (host_.move(label, x, y)) on_shown();
      });
    });
  });
}

void HostToastWindows::close(const std::string& label) {
  // From the closing timer's thread: nothing waits for the main thread here.
  host::post_to_main([&host = host_, label] { (void)host.request_close(label); });
}

}  // namespace tessary::app
