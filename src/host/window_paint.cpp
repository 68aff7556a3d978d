/*
 * Keeps one background colour for the whole process and puts it on windows and web views, loads
 * the application icons from the embedded files, and hides a window so that what it covered is
 * drawn again. The colour is read at the moment a window is painted, so changing it leaves windows
 * already painted as they are.
 */
#include "host/window_paint.hpp"

#include <string>

#include "host/embedded_files.hpp"
// Xlib after the program's own headers: it defines a `Status` macro, which x11_xlib.hpp drops.
#include <gdk/gdkx.h>

#include "host/x11_xlib.hpp"

namespace tessary::host {
namespace {

GdkRGBA g_background{0x0f / 255.0, 0x11 / 255.0, 0x15 / 255.0, 1.0};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // handled: nothing shows
}

// Compares the window's visual with the screen's RGBA one, so a transparent window must have been
// given that visual beforehand. On a screen without one, it counts as opaque and is painted.
bool has_alpha_channel(GtkWidget* window) {
  GdkVisual* visual = gtk_widget_get_visual(window);
  return visual != nullptr && visual == gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
}

}  // namespace

void set_page_background(std::string_view colour) {
  GdkRGBA parsed{};
  // The copy into a string supplies the terminating null that the parser needs. Text that does not
  // parse leaves the previous colour in force.
  if (gdk_rgba_parse(&parsed, std::string(colour).c_str())) g_background = parsed;
}

void paint_page_background(GtkWidget* window, WebKitWebView* view) {
  if (has_alpha_channel(window)) return;
  if (view != nullptr) webkit_web_view_set_background_color(view, &g_background);
  gchar* colour = gdk_rgba_to_string(&g_background);
  // For the default colour this gives "window { background-color: rgb(15,17,21); }".
  const std::string css = std::string("window { background-color: ") + colour + "; }";
  g_free(colour);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The style context holds its own reference, so the provider lives on with the window.
  g_object_unref(provider);
}

void install_window_icons() {
  GList* icons = nullptr;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string key = "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/tessary.png";
    const EmbeddedFile* file = find_embedded_file(embedded_icons(), key);
    if (file == nullptr) continue;
    auto bytes = decompress_embedded_file(*file);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    // Closing the loader completes the decoding, so an image counts as read only when both calls
    // succeed.
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                              bytes->size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
      // The loader owns the pixbuf; the extra reference keeps it alive once the loader is
      // released.
      icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void refuse_builtin_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

void hide_and_expose_beneath(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  const bool mapped = native != nullptr && gtk_widget_get_mapped(window);
  GdkRectangle area{};
  // The extents are taken while the window is still mapped, as the area to repaint is needed after
  // it has gone.
  if (mapped) gdk_window_get_frame_extents(native, &area);
  gtk_widget_hide(window);
  // XClearArea takes a zero width or height as "up to the edge", so an empty area must stop here.
  if (!mapped || area.width <= 0 || area.height <= 0) return;
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display) || gdk_screen_is_composited(gtk_widget_get_screen(window))) {
    return;  // the compositor repaints
  }
  // Without a compositor, windows below repaint on the server's exposure events; the root window
  // (the desktop) and our own web views are asked to draw the area again explicitly.
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  XClearArea(xdisplay, DefaultRootWindow(xdisplay), area.x, area.y, static_cast<unsigned>(area.width),
             static_cast<unsigned>(area.height), True);
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* other = static_cast<GtkWidget*>(item->data);
    if (other != window && gtk_widget_get_mapped(other)) gtk_widget_queue_draw(other);
  }
  g_list_free(toplevels);
  // Xlib buffers requests; flushing sends the clear now instead of with some later request.
  XFlush(xdisplay);
}

}  // namespace tessary::host
