// What a window shows before and around its page: the theme's colour from the first frame (no
// light flash before a dark page), no built-in context menu of the web view, and no stale
// rectangle left behind where a hidden window was when no compositor repaints it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace tessary::host {

// The colour opaque windows paint until their page draws ("#rrggbb"); dark until set. Applies to
// the windows made from now on.
void set_page_background(std::string_view colour);

// Paints the window and its view (when it has one yet) in the page background colour. Windows with an alpha channel
// (the palette, toasts, the tray panel) keep their transparency.
void paint_page_background(GtkWidget* window, WebKitWebView* view);

// The web view's own menu (Back, Forward, Reload) never shows; a page that opens its own menu
// keeps it, since the view asks only when the page did not handle the click itself.
void refuse_builtin_context_menu(WebKitWebView* view);

// Gives every window the application icon at its packed sizes (window lists, task switchers).
void install_window_icons();

// Hides `window` and has everything it covered drawn again.
void hide_and_expose_beneath(GtkWidget* window);

}  // namespace tessary::host
