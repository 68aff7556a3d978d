// Files dropped on a window from another program (a file manager's drag): the page cannot read
// their paths from the drop, so the host takes them from the drag's URI list and hands them over.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::host {

// The event a window's page hears of files dropped on it by: {"paths": ["/home/me/a.txt", ...]}.
inline constexpr std::string_view kFileDropEvent = "window-file-drop";

// Calls `on_drop` with the local paths of the files each time some are dropped on `view` (the
// drop itself still reaches the page). Runs on the GTK main thread for as long as the view lives.
void watch_file_drops(WebKitWebView* view, std::function<void(std::vector<std::string> paths)> on_drop);

}  // namespace tessary::host
