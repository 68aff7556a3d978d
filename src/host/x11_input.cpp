#include "host/x11_input.hpp"

#include <spdlog/spdlog.h>

#include "host/x11_global_shortcuts.hpp"
#include "host/x11_paste_keystroke.hpp"
#include "host/x11_window_focus.hpp"

namespace tessary::host {
namespace {

class UnavailableFocus final : public WindowFocus {
 public:
  explicit UnavailableFocus(std::string reason) : reason_(std::move(reason)) {}
  Result<WindowInfo> active_window() override { return fail(reason_); }
  Status request_activation(const WindowInfo&) override { return fail(reason_); }
  Status activate_and_wait(const WindowInfo&, int, int) override { return fail(reason_); }

 private:
  std::string reason_;
};

class UnavailableKeystroke final : public PasteKeystroke {
 public:
  explicit UnavailableKeystroke(std::string reason) : reason_(std::move(reason)) {}
  Result<PasteChord> send(const WindowInfo*, int) override { return fail(reason_); }

 private:
  std::string reason_;
};

class UnavailableShortcuts final : public GlobalShortcuts {
 public:
  explicit UnavailableShortcuts(std::string reason) : reason_(std::move(reason)) {}
  Status register_shortcut(const Accelerator&, ShortcutHandler) override { return fail(reason_); }
  // Nothing can have been registered here, so there is nothing to undo and unregistering succeeds.
  Status unregister_shortcut(const Accelerator&) override { return {}; }
  Status unregister_all() override { return {}; }
  bool is_registered(const Accelerator&) override { return false; }

 private:
  std::string reason_;
};

DesktopInputSet unavailable(const std::string& cause) {
  const auto reason = "this needs an X11 session (" + cause + ")";
  spdlog::warn("Paste into other windows and global shortcuts are unavailable: {}", cause);
  DesktopInputSet set;
  set.focus = std::make_unique<UnavailableFocus>(reason);
  set.keystroke = std::make_unique<UnavailableKeystroke>(reason);
  set.shortcuts = std::make_unique<UnavailableShortcuts>(reason);
  set.unavailable_reason = reason;
  return set;
}

}  // namespace

DesktopInputSet open_desktop_input(const std::string& display_name) {
  auto focus = X11WindowFocus::open(display_name);
  if (!focus) return unavailable(focus.error());
  auto keystroke = X11PasteKeystroke::open(display_name);
  // What opened before the failure is dropped on return. The shortcuts join the main loop only
  // after all three have opened, so a failed start leaves no source behind.
  if (!keystroke) return unavailable(keystroke.error());
  auto shortcuts = X11GlobalShortcuts::open(display_name);
  if (!shortcuts) return unavailable(shortcuts.error());
  (*shortcuts)->attach_to_main_context();
  DesktopInputSet set;
  set.focus = std::move(*focus);
  set.keystroke = std::move(*keystroke);
  // Moving the pointer leaves the object where it is, so the owner pointer in its attached source
  // stays valid.
  set.shortcuts = std::move(*shortcuts);
  set.available = true;
  return set;
}

}  // namespace tessary::host
