// The palette window's operations and the focus hand-off around it: remembering which window was
// in front before the palette shows, giving focus back when it hides, the shortcut's debounced
// toggle and the palette size setting. The native window itself is the desktop host's; it is
// reached only through PaletteWindow.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "host/desktop_input.hpp"

namespace tessary::commands {

struct PaletteSize {
  double width = 600;
  double height = 500;
  bool operator==(const PaletteSize&) const = default;
};

// The palette's size for the `paletteWindowScale` setting; 600 x 500 when it cannot be read.
PaletteSize palette_size_for_scale(const Result<std::string>& scale);

// The one palette window, as the desktop host provides it (label "palette", route "/palette",
// undecorated, transparent, always on top, centred, not resizable).
class PaletteWindow {
 public:
  virtual ~PaletteWindow() = default;
  virtual bool exists() = 0;
  // Builds the window at `size`, shown centred and focused.
  virtual Status build(PaletteSize size) = 0;
  // Builds the window at `size` without showing it (its page loads meanwhile).
  virtual Status build_hidden(PaletteSize size) = 0;
  // Hides the window whenever it loses focus from now on.
  virtual void hide_on_focus_loss() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status set_inner_size(double width, double height) = 0;
  virtual Status center() = 0;
  virtual Status show() = 0;
  virtual Status focus() = 0;
  virtual Status hide() = 0;
};

// What the palette operations work with.
struct PaletteContext {
  PaletteWindow& window;
  host::WindowFocus& focus;
  std::function<Result<std::string>()> read_palette_scale;  // the `paletteWindowScale` setting
};

// The window that was in front before the palette last showed (process-wide).
std::optional<host::WindowInfo> get_previous_app();
// Remembers the active window unless the window manager names none or it is one of ours.
void save_frontmost_app(host::WindowFocus& focus);
// Asks the window manager to activate the remembered window; failures are only logged.
void restore_previous_app_focus(host::WindowFocus& focus);
// Forgets the remembered window; for tests, which share one process-wide memory.
void forget_previous_app_for_testing();

// The shortcut's debounce: accepts a press at least 300 ms after the last accepted one (or after a
// clock set back) and then records `now_ms` in `last_ms`.
bool accept_palette_toggle(std::uint64_t now_ms, std::uint64_t& last_ms);

// The palette shortcut's action (main thread); failures are only logged.
void toggle_palette_window_sync(PaletteContext& context);
// The same toggle for the tray panel's button, without the debounce, answering failures.
Status show_palette_window(PaletteContext& context);
// One of our own windows (the library) was asked to come forward while the palette shows: the next
// hide of the palette leaves the focus with it instead of giving it back to the remembered window.
void note_own_window_brought_forward();
// Gives focus back, waits 50 ms, hides the palette; after note_own_window_brought_forward() only hides.
Status hide_palette_window(PaletteContext& context);
Status hide_palette_window_no_restore(PaletteContext& context);
Status resize_palette_window(PaletteContext& context, double width, double height);
// Builds the palette hidden ahead of the first shortcut press, which then only shows it; nothing
// when it exists already.
Status preload_palette_window(PaletteContext& context);
// The menu item: shows (resized, centred, focused) or builds the palette.
void show_or_create_palette_window(PaletteContext& context);

}  // namespace tessary::commands
