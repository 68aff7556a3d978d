// Pasting a text into the window that was in front before the palette showed: clipboard, hide
// the palette, activate the remembered window, then the paste keystroke (XTerm pastes the primary
// selection, which is set as well). If the remembered window cannot be activated nothing is typed,
// so the text can never land in some other window (a terminal would run it); it stays on the
// clipboard, as it does when no paste key can reach the window.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "host/desktop_input.hpp"

namespace tessary::commands {

// The fixed pauses of the sequence.
struct PasteTimings {
  int activation_polls = 20;
  int activation_poll_interval_ms = 25;
  int after_activation_ms = 100;
  int after_deactivation_ms = 150;
  int key_hold_ms = 30;
};

struct PasteContext {
  host::Clipboard& clipboard;
  host::WindowFocus& focus;
  host::PasteKeystroke& keystroke;
  std::function<void()> hide_palette;  // hides the palette window if there is one
  PasteTimings timings = {};
};

// Errors after the text is on the clipboard begin with this: nothing was typed, the text waits on
// the clipboard for the user to paste by hand (the palette says so instead of counting a paste).
inline constexpr std::string_view kNotPastedPrefix = "Not pasted: ";

// The command `paste_to_active_app`.
Status paste_to_active_app(PasteContext& context, std::string_view text);

}  // namespace tessary::commands
