// Privacy permissions on this platform. X11 has no Accessibility or Full Disk Access gate: any
// client may send synthetic keys and read the user's files, so both checks answer granted. The
// settings openers start the desktop's own settings program at the nearest pane.
#pragma once

#include "common/result.hpp"

namespace tessary::host {

enum class SettingsPane { accessibility, privacy };

// Whether this process may send synthetic key events to other windows.
bool accessibility_trusted();

// Whether this process may read other programs' data in the user's home.
bool full_disk_access_granted();

// Starts the first settings program found on PATH (GNOME, KDE, Xfce) at `pane`, without waiting
// for it; the error is the cause only.
Status open_system_settings(SettingsPane pane);

}  // namespace tessary::host
