/*
 * Applies window styles asked for by a page to the GTK window with the given label. Every public
 * function packs its GTK calls into a closure and hands it to on_window, which runs it at once on
 * the main thread or queues it there. The success they return therefore means only that the
 * request was taken: a window that is gone by then is logged, not reported.
 */
#include "app/window_styling.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "commands/window_style.hpp"
#include "common/log.hpp"
#include "host/main_thread.hpp"

namespace tessary::app {
namespace {

// Runs `work` with the window's GTK objects on the main thread; the answer does not wait for it.
Status on_window(host::Host& host, const std::string& label,
                 std::function<void(GtkWindow*, WebKitWebView*)> work) {
  // The one failure the caller gets to see, as it is known before anything is queued.
  if (label.empty()) return fail(kNoCallingWindowError);
  // Captures the label and looks the window up when the work runs, since a window may be closed
  // while the work is queued. The host is held by reference and must outlive the queue.
  auto run = [&host, label, work = std::move(work)] {
    GtkWindow* window = host.gtk_window(label);
    if (window == nullptr) {
      spdlog::warn("Window styling skipped: {}", host::window_not_found_text(label));
      return;
    }
    // The web view is passed on unchecked, so work that uses it has to allow for null, as
    // clear_background does.
    work(window, host.web_view(label));
  };
  if (host::on_main_thread()) {
    run();
  } else {
    host::post_to_main(std::move(run));
  }
  return {};
}

// Alpha 0 lets whatever lies behind the page show through where the page paints nothing.
void clear_background(WebKitWebView* view) {
  if (view == nullptr) return;
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

void add_frame(GtkWindow* window) {
  gtk_window_set_decorated(window, TRUE);
  // Deletable is what asks the window manager for a close button.
  gtk_window_set_deletable(window, TRUE);
  gtk_window_set_resizable(window, TRUE);
}

}  // namespace

Status set_panel_style(host::Host& host, const std::string& label) {
  return on_window(host, label, [](GtkWindow* window, WebKitWebView*) {
    gtk_window_stick(window);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  });
}

Status set_window_opacity(host::Host& host, const std::string& label, double opacity) {
  // Clamped before queuing, so the closure carries a value that is already in range.
  const double alpha = commands::clamp_opacity(opacity);
  return on_window(host, label,
                   [alpha](GtkWindow* window, WebKitWebView*) {
                     // The window's own opacity, which the compositor applies; GTK's widget opacity
                     // would paint alpha into windows with an alpha channel instead.
                     gtk_widget_realize(GTK_WIDGET(window));
                     // The native window exists only once the widget is realized, hence the call
                     // before; this way the opacity can be set on a window not yet shown.
                     if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) {
                       gdk_window_set_opacity(native, alpha);
                     }
                   });
}

Status enable_palette_style(host::Host& host, const std::string& label, std::optional<double> corner_radius) {
  // The radius is only logged here; it has no effect on the GTK window.
  const double radius = corner_radius.value_or(commands::kDefaultCornerRadius);
  return on_window(host, label, [radius](GtkWindow* window, WebKitWebView* view) {
    gtk_window_set_decorated(window, FALSE);
    clear_background(view);
    spdlog::debug("Palette style applied (corner radius {} drawn by the page)", radius);
  });
}

// Gives the same frame as enable_modern_window_style; GTK is not told anything about corners.
Status enable_rounded_corners(host::Host& host, const std::string& label) {
  return on_window(host, label, [](GtkWindow* window, WebKitWebView*) { add_frame(window); });
}

Status enable_modern_window_style(host::Host& host, const std::string& label) {
  // The web view keeps its background: a window made without an alpha channel would show black.
  return on_window(host, label, [](GtkWindow* window, WebKitWebView*) { add_frame(window); });
}

Status show_without_activating(host::Host& host, const std::string& label) {
  return on_window(host, label, [](GtkWindow* window, WebKitWebView*) {
    // The setting is kept and put back at the end, so that a later ordinary show behaves as
    // before.
    const gboolean focus_on_map = gtk_window_get_focus_on_map(window);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_widget_show(GTK_WIDGET(window));
    // Showing a window that is already visible does not restack it, so it is raised explicitly;
    // raising does not ask for the focus.
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_raise(native);
    gtk_window_set_focus_on_map(window, focus_on_map);
  });
}

}  // namespace tessary::app
