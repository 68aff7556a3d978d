// What the desktop tells about the screen: the work area (the monitor less panels and docks) under
// a point, and where the pointer is. Main thread.
#pragma once

#include <utility>

#include "common/result.hpp"

namespace tessary::host {

struct WorkArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The work area of the monitor that holds the point (or the nearest one).
Result<WorkArea> work_area_at(int x, int y);
// The pointer's position on the screen; (0, 0) when it cannot be told.
std::pair<int, int> pointer_position();

}  // namespace tessary::host
