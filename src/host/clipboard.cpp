#include "host/clipboard.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <string>

namespace tessary::host {
namespace {

struct ClipboardRequest {
  std::string text;
  std::promise<Status> done;
};

gboolean put_text_on_clipboard(gpointer data) {
  auto* request = static_cast<std::shared_ptr<ClipboardRequest>*>(data);
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    (*request)->done.set_value(fail("no display is open"));
    return G_SOURCE_REMOVE;
  }
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, (*request)->text.data(),
                         static_cast<gint>((*request)->text.size()));
  (*request)->done.set_value(Status{});
  return G_SOURCE_REMOVE;
}

void free_request(gpointer data) { delete static_cast<std::shared_ptr<ClipboardRequest>*>(data); }

}  // namespace

Status SystemClipboard::set_text(std::string_view text) {
  auto request = std::make_shared<ClipboardRequest>();
  request->text.assign(text);
  auto answer = request->done.get_future();
  // Runs at once when called on the main thread, else queued to its loop.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, put_text_on_clipboard,
                             new std::shared_ptr<ClipboardRequest>(request), free_request);
  if (answer.wait_for(std::chrono::milliseconds(wait_ms_)) != std::future_status::ready) {
    return fail("the main thread did not take the text");
  }
  return answer.get();
}

}  // namespace tessary::host
