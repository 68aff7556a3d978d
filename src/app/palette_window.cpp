/*
 * Carries the palette's window operations over to the main thread and hands back their results, so
 * a caller on another thread waits for the work to finish. Building, hooking up the hide on focus
 * loss, sizing and centring are separate calls that find the window by its label. Centring works
 * on the GTK window directly, from the monitor's work area.
 */
#include "app/palette_window.hpp"

#include <gtk/gtk.h>

#include <cmath>

#include "app/main_window.hpp"
#include "common/log.hpp"
#include "host/main_thread.hpp"

namespace tessary::app {
namespace {

int to_pixels(double points) { return static_cast<int>(std::lround(points)); }

// Null only when the display reports no monitor at all.
GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // An unmapped window has no place on screen yet, so its monitor cannot be asked for.
  GdkMonitor* monitor = native != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))
                            ? gdk_display_get_monitor_at_window(display, native)
                            : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one then stands in.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace

host::WindowSpec palette_window_spec(commands::PaletteSize size) {
  host::WindowSpec spec;
  spec.label = kPaletteWindowLabel;
  spec.url = "/palette";
  spec.title = "Command Palette";
  spec.width = to_pixels(size.width);
  spec.height = to_pixels(size.height);
  spec.resizable = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.centered = true;
  spec.visible = true;
  spec.focus = true;
  return spec;
}

// Touches GTK directly, so call it on the main thread, as center() does.
Status center_window(host::Host& host, const char* label) {
  GtkWindow* window = host.gtk_window(label);
  if (window == nullptr) return fail(host::window_not_found_text(label));
  GdkMonitor* monitor = monitor_of(window);
  if (monitor == nullptr) return fail("Failed to centre the window: no monitor");
  GdkRectangle area{};
  // The work area leaves out panels and docks, and its origin is not zero on a second monitor.
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // A size just requested is not applied until the window manager answers; centre on the request.
  int requested_width = -1;
  int requested_height = -1;
  gtk_widget_get_size_request(GTK_WIDGET(window), &requested_width, &requested_height);
  // An unset request reads -1, which keeps the current size.
  if (requested_width > 0) width = requested_width;
  if (requested_height > 0) height = requested_height;
  // A 750 x 450 window in a 1920 x 1040 area at (1920, 40) goes to x = 1920 + 585 = 2505 and y =
  // 40 + 295 = 335.
  return host.move(label, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

bool HostPaletteWindow::exists() {
  return host::call_on_main([this] { return host_.has_window(kPaletteWindowLabel); });
}

Status HostPaletteWindow::build(commands::PaletteSize size) {
  return host::call_on_main([this, size] { return host_.create_window(palette_window_spec(size)); });
}

// Same window as build(), but not shown until show() is called.
Status HostPaletteWindow::build_hidden(commands::PaletteSize size) {
  auto spec = palette_window_spec(size);
  spec.visible = false;
  spec.rehearse_first_show = true;
  return host::call_on_main([this, spec] { return host_.create_window(spec); });
}

void HostPaletteWindow::hide_on_focus_loss() {
  host::call_on_main([this] {
    // The handler outlives this call and keeps the object's pointer, so the object must live as
    // long as the handler can fire.
    host_.set_focus_handler(kPaletteWindowLabel, [this](bool focused) {
      if (focused) return;
      spdlog::info("Palette lost focus, hiding");
      (void)host_.hide(kPaletteWindowLabel);
    });
  });
}

Result<bool> HostPaletteWindow::is_visible() {
  return host::call_on_main([this] { return host_.is_visible(kPaletteWindowLabel); });
}

// Sizes are rounded to the nearest whole pixel, 450.5 becoming 451. The window is not moved; call
// center() afterwards to centre it on the new size.
Status HostPaletteWindow::set_inner_size(double width, double height) {
  return host::call_on_main(
      [this, width, height] { return host_.set_size(kPaletteWindowLabel, to_pixels(width), to_pixels(height)); });
}

Status HostPaletteWindow::center() {
  return host::call_on_main([this] { return center_window(host_, kPaletteWindowLabel); });
}

Status HostPaletteWindow::show() {
  return host::call_on_main([this] { return host_.show(kPaletteWindowLabel); });
}

Status HostPaletteWindow::focus() {
  return host::call_on_main([this] { return host_.focus(kPaletteWindowLabel); });
}

Status HostPaletteWindow::hide() {
  return host::call_on_main([this] { return host_.hide(kPaletteWindowLabel); });
}

}  // namespace tessary::app
