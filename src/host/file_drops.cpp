/*
 * Joins the two halves of a file drag, its URI list and its drop, whichever GTK signal comes
 * first. Both handlers hold the drag context before they ask the view's one pairing, which knows a
 * drag only by its address. The half that comes second gets the paths and runs the callback.
 */
#include "host/file_drops.hpp"

#include <utility>

#include "host/clipboard_reads.hpp"

namespace tessary::host {

std::optional<std::vector<std::string>> DropPairing::offered(const void* drag, std::vector<std::string> paths) {
  if (drag == drag_ && dropped_) {
    drag_ = nullptr;
    dropped_ = false;
    if (paths.empty()) return std::nullopt;
    return paths;
  }
  // A list that comes before the drop replaces the one kept: after offers of [a] and then [b], the
  // drop answers [b].
  drag_ = drag;
  dropped_ = false;
  paths_ = std::move(paths);
  return std::nullopt;
}

std::optional<std::vector<std::string>> DropPairing::dropped(const void* drag) {
  // An empty list counts as none: the drop is then recorded as waiting, and a later list can still
  // complete it.
  if (drag == drag_ && !dropped_ && !paths_.empty()) {
    drag_ = nullptr;
    return std::exchange(paths_, {});
  }
  drag_ = drag;
  dropped_ = true;
  paths_.clear();
  return std::nullopt;
}

namespace {

struct DropWatch {
  std::function<void(std::vector<std::string>)> on_drop;
  DropPairing pairing;
  // The drag being paired, held so that its address cannot come back as another drag's.
  GdkDragContext* held = nullptr;

  void hold(GdkDragContext* context) {
    if (context == held) return;
    g_object_ref(context);
    if (held != nullptr) g_object_unref(held);
    held = context;
  }
  ~DropWatch() {
    if (held != nullptr) g_object_unref(held);
  }
};

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user_data) {
  auto* watch = static_cast<DropWatch*>(user_data);
  gchar** uris = gtk_selection_data_get_uris(data);
  // Leaves before the pairing is touched: an empty list passed on after the drop would use the
  // drop up, and the URI list would then complete nothing.
  if (uris == nullptr) return;  // one of the drag's other forms
  std::vector<std::string> paths = local_file_paths(uris);
  g_strfreev(uris);
  watch->hold(context);
  if (auto ready = watch->pairing.offered(context, std::move(paths))) watch->on_drop(std::move(*ready));
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user_data) {
  auto* watch = static_cast<DropWatch*>(user_data);
  watch->hold(context);
  if (auto ready = watch->pairing.dropped(context)) watch->on_drop(std::move(*ready));
  return FALSE;  // the web view goes on with the drop
}

}  // namespace

void watch_file_drops(WebKitWebView* view, std::function<void(std::vector<std::string> paths)> on_drop) {
  auto* watch = new DropWatch{std::move(on_drop)};
  // The view owns the watch, whose deletion also releases the last drag held.
  g_object_set_data_full(G_OBJECT(view), "tessary-file-drops", watch,
                         [](gpointer data) { delete static_cast<DropWatch*>(data); });
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), watch);
}

}  // namespace tessary::host
