#include "host/clipboard.hpp"

#include <gtk/gtk.h>

#include <string>

#include "host/x11_main_thread.hpp"

namespace tessary::host {

Status SystemClipboard::set_text(std::string_view text) {
  auto answer = call_on_main_thread<Status>(
      [owned = std::string(text)]() -> Status {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return fail("no display is open");
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, owned.data(), static_cast<gint>(owned.size()));
        return {};
      },
      std::chrono::milliseconds(wait_ms_));
  if (!answer) return fail("the main thread did not take the text");
  return *answer;
}

}  // namespace tessary::host
