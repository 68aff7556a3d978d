/*
 * Reads the X server's clock through a widget's GDK window, with GDK_CURRENT_TIME when no X11
 * window backs it.
 */
#include "host/x11_server_time.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace tessary::host {

std::uint32_t current_server_time(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(native);
}

}  // namespace tessary::host
