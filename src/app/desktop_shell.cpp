#include "app/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "app/main_window.hpp"
#include "commands/settings.hpp"
#include "common/log.hpp"
#include "host/main_thread.hpp"

namespace tessary::app {
namespace {

std::atomic<DesktopShell*> g_shell{nullptr};

Result<std::string> read_palette_scale() {
  auto settings = commands::get_settings();
  if (!settings) return fail(settings.error());
  return settings->palette_window_scale;
}

}  // namespace

DesktopShell::DesktopShell(host::Host& host)
    : host_(host),
      input_(host::open_desktop_input()),
      palette_window_(host),
      palette_{palette_window_, *input_.focus, read_palette_scale},
      shortcuts_(*input_.shortcuts, [this] { commands::toggle_palette_window_sync(palette_); },
                 [this] { show_library_window_sync(host_); }),
      toasts_(host) {}

commands::PasteContext DesktopShell::paste_context() {
  return commands::PasteContext{clipboard_, *input_.focus, *input_.keystroke, [this] {
                                  host::call_on_main([this] {
                                    if (host_.has_window(kPaletteWindowLabel)) (void)host_.hide(kPaletteWindowLabel);
                                  });
                                }};
}

namespace {

// After the main page's load, its first frames go first; the palette's page loads behind them.
constexpr guint kPalettePreloadDelayMs = 150;

gboolean preload_palette(gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  if (auto preloaded = commands::preload_palette_window(shell->palette()); !preloaded) {
    spdlog::warn("{}", preloaded.error());
  }
  return G_SOURCE_REMOVE;
}

void on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_main_load_changed), data);
  g_timeout_add(kPalettePreloadDelayMs, preload_palette, data);
}

}  // namespace

void DesktopShell::preload_palette_after_main_window() {
  WebKitWebView* view = host_.web_view(kMainWindowLabel);
  if (view == nullptr) return;
  if (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr) {
    g_timeout_add(kPalettePreloadDelayMs, preload_palette, this);
    return;
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_main_load_changed), this);
}

DesktopShell& install_desktop_shell(host::Host& host) {
  if (DesktopShell* shell = g_shell.load()) return *shell;
  auto* shell = new DesktopShell(host);  // lives as long as the process, like the host's windows
  g_shell.store(shell);
  return *shell;
}

DesktopShell* desktop_shell() { return g_shell.load(); }

}  // namespace tessary::app
