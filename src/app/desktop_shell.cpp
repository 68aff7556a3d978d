#include "app/desktop_shell.hpp"

#include <gtk/gtk.h>

#include <atomic>

#include "app/main_window.hpp"
#include "app/startup_windows.hpp"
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

gboolean preload_palette(gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  // After the hidden start-up windows (the tray panel): its page's start would otherwise meet the
  // palette's first showing in the shared web process.
  when_startup_windows_built([shell] {
    if (auto preloaded = commands::preload_palette_window(shell->palette()); !preloaded) {
      spdlog::warn("{}", preloaded.error());
    }
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

void DesktopShell::preload_palette_when_idle() {
  if (palette_preload_asked_.exchange(true)) return;
  g_idle_add_full(G_PRIORITY_LOW, preload_palette, this, nullptr);  // runs on the main loop
}

DesktopShell& install_desktop_shell(host::Host& host) {
  if (DesktopShell* shell = g_shell.load()) return *shell;
  auto* shell = new DesktopShell(host);  // lives as long as the process, like the host's windows
  g_shell.store(shell);
  return *shell;
}

DesktopShell* desktop_shell() { return g_shell.load(); }

}  // namespace tessary::app
