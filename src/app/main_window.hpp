// The main window "main": shown and focused, rebuilt when it is gone, and hidden instead of
// closed. On Linux there is no Dock, so the activation-policy switches of the desktop are no-ops.
#pragma once

#include "common/result.hpp"
#include "host/host.hpp"
#include "host/window_spec.hpp"

namespace tessary::app {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kPaletteWindowLabel = "palette";

// The main window as it is rebuilt at run time: page "/", 1200 x 800, at least 800 x 600, centred.
host::WindowSpec rebuilt_main_window_spec();

// Every path that builds the main window (start-up and the three show operations below) makes
// its close request a hide.

// Shows (when hidden) and focuses the main window, rebuilding it when missing; failures are logged.
void show_or_create_main_window(host::Host& host);
// The show_library_window command: always shows, then focuses; answers the first failure.
Status show_library_window(host::Host& host);
// The library shortcut's action: always shows, then focuses; failures are logged.
void show_library_window_sync(host::Host& host);
// Hides the main window (failures ignored).
void hide_main_window(host::Host& host);
// Turns close requests of the current main window into hides.
void install_main_window_close_handler(host::Host& host);

}  // namespace tessary::app
