// Files dropped on a window from another program (a file manager's drag): the page cannot read
// their paths from the drop, so the host takes them from the drag's URI list and hands them over.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::host {

// The event a window's page hears of files dropped on it by: {"paths": ["/home/me/a.txt", ...]}.
inline constexpr std::string_view kFileDropEvent = "window-file-drop";

// Pairs a drag's URI list with its drop. The web view asks for the list while the pointer moves
// over it, so it usually comes first; a pointer that goes straight to the drop, or a slow source,
// delivers it only after the drop. Either order gives the paths once.
class DropPairing {
 public:
  // The drag `drag` offered `paths`; answers them if that drag was already dropped.
  std::optional<std::vector<std::string>> offered(const void* drag, std::vector<std::string> paths);
  // The drag `drag` was dropped; answers its paths if they came before.
  std::optional<std::vector<std::string>> dropped(const void* drag);

 private:
  const void* drag_ = nullptr;
  bool dropped_ = false;
  std::vector<std::string> paths_;
};

// Calls `on_drop` with the local paths of the files each time some are dropped on `view` (the
// drop itself still reaches the page). Runs on the GTK main thread for as long as the view lives.
void watch_file_drops(WebKitWebView* view, std::function<void(std::vector<std::string> paths)> on_drop);

}  // namespace tessary::host
