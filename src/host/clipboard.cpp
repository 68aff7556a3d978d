/*
 * Puts text on the clipboard or the primary selection by running the GTK calls on the main thread
 * and waiting a limited time for the result.
 */
#include "host/clipboard.hpp"

#include <gtk/gtk.h>

#include <string>

#include "host/x11_main_thread.hpp"

namespace tessary::host {

namespace {

Status offer_text(GdkAtom selection, std::string_view text, int wait_ms) {
  // The text is copied into the task, so the task does not depend on the caller's view. An empty
  // answer means the wait failed; otherwise it holds the task's own status.
  auto answer = call_on_main_thread<Status>(
      [selection, owned = std::string(text)]() -> Status {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return fail("no display is open");
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, selection);
        gtk_clipboard_set_text(clipboard, owned.data(), static_cast<gint>(owned.size()));
        return {};
      },
      std::chrono::milliseconds(wait_ms));
  if (!answer) return fail("the main thread did not take the text");
  return *answer;
}

}  // namespace

Status SystemClipboard::set_text(std::string_view text) { return offer_text(GDK_SELECTION_CLIPBOARD, text, wait_ms_); }

Status SystemClipboard::set_primary_text(std::string_view text) {
  return offer_text(GDK_SELECTION_PRIMARY, text, wait_ms_);
}

}  // namespace tessary::host
