// The X server's current time, for requests that window managers order by time stamp (focus).
// Kept apart because the X11 headers define names (Status) that clash with ours.
#pragma once

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace tessary::host {

// The server's time as seen from `window`'s display; 0 (GDK_CURRENT_TIME) when the window is not
// realized or not on X11.
std::uint32_t current_server_time(GtkWidget* window);

}  // namespace tessary::host
