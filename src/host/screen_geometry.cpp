/*
 * Asks the default GDK display for the usable area of the monitor at a point and for the pointer's
 * place; without a display the first fails with a reason, while the second falls back to (0, 0).
 */
#include "host/screen_geometry.hpp"

#include <gtk/gtk.h>

namespace tessary::host {

Result<WorkArea> work_area_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("No display");
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) return fail("No monitor at the point");
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return WorkArea{area.x, area.y, area.width, area.height};
}

std::pair<int, int> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {0, 0};
  GdkSeat* seat = gdk_display_get_default_seat(display);
  // A display may have no seat, and a seat no pointer; both cases end in the same null check.
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return {0, 0};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return {x, y};
}

}  // namespace tessary::host
