// The synthetic paste keystroke through the XTEST extension: Ctrl+V, or Ctrl+Shift+V when the
// target is a terminal emulator. Modifier keys the user still holds are released first, so the
// target sees exactly the paste chord. Press and release are sent from the main thread.
#pragma once

#include <memory>

#include "host/desktop_input.hpp"
#include "host/x11_display.hpp"

namespace tessary::host {

class X11PasteKeystroke final : public PasteKeystroke {
 public:
  static Result<std::unique_ptr<X11PasteKeystroke>> open(const std::string& display_name = {});

  Result<PasteChord> send(const WindowInfo* target, int hold_ms) override;

 private:
  explicit X11PasteKeystroke(std::unique_ptr<X11Display> display)
      : display_(std::move(display)) {}
  void release_held_modifiers();

  std::unique_ptr<X11Display> display_;
};

}  // namespace tessary::host
