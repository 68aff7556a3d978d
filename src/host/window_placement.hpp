// Where windows may be put: never with their title bar (or, without a frame, their page's header)
// outside the work area, and moved by the pointer only once it has left the drag threshold.
#pragma once

#include <gtk/gtk.h>

#include "host/screen_geometry.hpp"

namespace tessary::host {

// A window's outer rectangle on the screen, frame included.
struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Frame&) const = default;
};

// The height at the top of a window that must stay reachable: a title bar, or a page's header.
inline constexpr int kTitleBarHeight = 40;

// `frame` moved the least so that its title bar lies inside `area`: its top edge inside, and its
// width inside as far as it fits (a wider window keeps its left edge at the area's left).
Frame keep_title_bar_inside(Frame frame, const WorkArea& area);

// Moves a shown window whose title bar lies outside the work area under it back inside.
void keep_title_bar_in_work_area(GtkWindow* window);

enum class MoveStart { kStarted, kWithinThreshold, kButtonUp, kNoPointer };

// Starts a window move from a primary-button press at screen position (press_x, press_y) once the
// pointer has left the desktop's drag threshold around it with the button still held. The move
// carries the X server's time, and the window's title bar is brought back into the work area once
// the button is let go.
MoveStart begin_move_from_press(GtkWindow* window, int press_x, int press_y);

}  // namespace tessary::host
