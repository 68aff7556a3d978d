// The desktop shell: what the palette, paste, shortcut, toast and window-style commands work
// with, built once at start-up around the host. It opens the input layer (X11, or stand-ins that
// say why not), the clipboard, the palette window, the toast windows and the shortcut commands,
// whose palette shortcut toggles the palette and whose library shortcut shows the main window.
// Lives until the process ends.
#pragma once

#include <atomic>
#include <memory>

#include "app/palette_window.hpp"
#include "app/toast_windows.hpp"
#include "commands/palette.hpp"
#include "commands/paste.hpp"
#include "commands/shortcuts.hpp"
#include "host/clipboard.hpp"
#include "host/desktop_input.hpp"
#include "host/host.hpp"
#include "host/x11_input.hpp"

namespace tessary::app {

class DesktopShell {
 public:
  explicit DesktopShell(host::Host& host);
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  host::Host& host() { return host_; }
  commands::PaletteContext& palette() { return palette_; }
  commands::ShortcutCommands& shortcuts() { return shortcuts_; }
  commands::ToastWindows& toasts() { return toasts_; }
  // A fresh paste context (the sequence keeps no state between pastes).
  commands::PasteContext paste_context();
  // Builds the palette hidden once the main loop is idle, so that the first shortcut press only
  // shows it, as every later press does. Asked for once the palette shortcut is registered: by
  // then the main page has done its start-up, which the palette page (sharing its web process)
  // would otherwise hold up. Any thread; only the first call builds. A press before the build
  // still builds the palette on demand.
  void preload_palette_when_idle();

 private:
  host::Host& host_;
  host::DesktopInputSet input_;
  host::SystemClipboard clipboard_;
  HostPaletteWindow palette_window_;
  commands::PaletteContext palette_;
  commands::ShortcutCommands shortcuts_;
  HostToastWindows toasts_;
  std::atomic<bool> palette_preload_asked_{false};
};

// Builds the process's shell on the main thread (once; later calls answer the same shell).
DesktopShell& install_desktop_shell(host::Host& host);
// The installed shell; none before start-up has built it (or in programs without a desktop).
DesktopShell* desktop_shell();

}  // namespace tessary::app
