#include "host/window_placement.hpp"

#include <algorithm>
#include <cstdlib>

#include "host/x11_server_time.hpp"

namespace tessary::host {
namespace {

constexpr guint kSettleCheckMs = 100;

GdkDevice* primary_pointer(GtkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

bool primary_button_held(GtkWindow* window, GdkDevice* pointer) {
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
  GdkModifierType state{};
  gdk_device_get_state(pointer, root, nullptr, &state);
  return (state & GDK_BUTTON1_MASK) != 0;
}

int drag_threshold(GtkWindow* window) {
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window)), "gtk-dnd-drag-threshold", &threshold, nullptr);
  return threshold;
}

// The window manager moves the window while the button is held; once it is let go, the place the
// move ended at is checked.
gboolean settle_after_move(gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  GdkDevice* pointer = primary_pointer(window);
  if (pointer != nullptr && gtk_widget_get_visible(GTK_WIDGET(window)) && primary_button_held(window, pointer)) {
    return G_SOURCE_CONTINUE;
  }
  keep_title_bar_in_work_area(window);
  return G_SOURCE_REMOVE;
}

}  // namespace

Frame keep_title_bar_inside(Frame frame, const WorkArea& area) {
  const int right = area.x + area.width - frame.width;
  frame.x = frame.width >= area.width ? area.x : std::clamp(frame.x, area.x, right);
  const int lowest = area.y + std::max(0, area.height - kTitleBarHeight);
  frame.y = std::clamp(frame.y, area.y, lowest);
  return frame;
}

void keep_title_bar_in_work_area(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
  GdkRectangle outer{};
  gdk_window_get_frame_extents(native, &outer);
  const Frame frame{outer.x, outer.y, outer.width, outer.height};
  auto area = work_area_at(frame.x + frame.width / 2, frame.y + kTitleBarHeight / 2);
  if (!area) return;
  const Frame inside = keep_title_bar_inside(frame, *area);
  // With the default gravity, a window's position is its frame's top-left corner.
  if (inside != frame) gtk_window_move(window, inside.x, inside.y);
}

MoveStart begin_move_from_press(GtkWindow* window, int press_x, int press_y) {
  GdkDevice* pointer = primary_pointer(window);
  if (pointer == nullptr) return MoveStart::kNoPointer;
  if (!primary_button_held(window, pointer)) return MoveStart::kButtonUp;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int threshold = drag_threshold(window);
  if (std::abs(x - press_x) <= threshold && std::abs(y - press_y) <= threshold) return MoveStart::kWithinThreshold;
  // From the press, so that the window follows the pointer as if it had moved from the start; with
  // the server's time, which window managers accept where "now" (0) may be refused or misplaced.
  gtk_window_begin_move_drag(window, 1, press_x, press_y, current_server_time(GTK_WIDGET(window)));
  g_timeout_add_full(G_PRIORITY_DEFAULT, kSettleCheckMs, settle_after_move, g_object_ref(window), g_object_unref);
  return MoveStart::kStarted;
}

}  // namespace tessary::host
