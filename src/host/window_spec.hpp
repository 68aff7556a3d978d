// How a window is made: its label, page and the attributes the desktop gives it.
#pragma once

#include <optional>
#include <string>

namespace tessary::host {

struct WindowSpec {
  std::string label;
  std::string url = "/index.html";  // path (and query) of the page on the app:// scheme
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool centered = false;
  // A window made hidden draws its page once out of sight after the page has loaded, so that its
  // first showing costs no more than the later ones (see Host::create_window).
  bool rehearse_first_show = false;
};

}  // namespace tessary::host
