// The input features opened together at start-up: X11 implementations when an X display is
// there, otherwise stand-ins that answer every request with the reason (a Wayland session without
// X11), so that copying still works and paste and shortcuts say why they cannot.
#pragma once

#include <memory>
#include <string>

#include "host/desktop_input.hpp"
#include "host/global_shortcuts.hpp"

namespace tessary::host {

struct DesktopInputSet {
  std::unique_ptr<WindowFocus> focus;
  std::unique_ptr<PasteKeystroke> keystroke;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  bool available = false;
  std::string unavailable_reason;  // empty when available
};

// Opens `display_name` (or $DISPLAY); the shortcuts dispatch from the default main context.
DesktopInputSet open_desktop_input(const std::string& display_name = {});

}  // namespace tessary::host
