// The small interfaces behind which the window system's input features sit: which window is in
// front, giving it focus back, the synthetic paste keystroke, the clipboard. The palette, paste
// and shortcut commands use only these; the X11 implementations live in x11_*.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tessary::host {

// A top-level window of another program, as remembered before the palette shows.
struct WindowInfo {
  unsigned long id = 0;
  std::string instance;  // first WM_CLASS string, e.g. "xterm"
  std::string wm_class;  // second WM_CLASS string, e.g. "XTerm"
  long pid = 0;          // _NET_WM_PID, 0 when the window does not say

  // The name used in logs: the class, else the instance, else the id in hex.
  std::string display_name() const;
  bool operator==(const WindowInfo&) const = default;
};

class WindowFocus {
 public:
  virtual ~WindowFocus() = default;
  // The window the window manager reports as active; none when it reports nothing.
  virtual Result<WindowInfo> active_window() = 0;
  // Asks the window manager to activate `window`, without waiting.
  virtual Status request_activation(const WindowInfo& window) = 0;
  // Activates `window` and waits until it is the active one (up to `polls` checks `interval_ms`
  // apart); the error says why it did not become active.
  virtual Status activate_and_wait(const WindowInfo& window, int polls, int interval_ms) = 0;
};

// The keys that paste into a window: Ctrl+V in most programs, Ctrl+Shift+V in terminals, and
// Shift+Insert in XTerm, which binds no Ctrl+Shift+V and pastes the primary selection instead.
enum class PasteChord { control_v, control_shift_v, shift_insert };
const char* paste_chord_name(PasteChord chord);
// The chord for `target`; Ctrl+V when there is no target.
PasteChord paste_chord_for(const WindowInfo* target);

class PasteKeystroke {
 public:
  virtual ~PasteKeystroke() = default;
  // Presses paste_chord_for(target), waits `hold_ms`, releases.
  virtual Result<PasteChord> send(const WindowInfo* target, int hold_ms) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts `text` on the clipboard, byte for byte; the error is the cause only.
  virtual Status set_text(std::string_view text) = 0;
  // Makes `text` the primary selection (what Shift+Insert pastes in XTerm).
  virtual Status set_primary_text(std::string_view text) = 0;
};

// True when WM_CLASS names a terminal emulator, which pastes on Ctrl+Shift+V instead of Ctrl+V.
bool is_terminal_window(const WindowInfo& window);

// True when the window belongs to this program (its pid, or the class "Tessary"/"tessary").
bool is_own_window(const WindowInfo& window);

}  // namespace tessary::host
