#include "host/file_drops.hpp"

#include <utility>

#include "host/clipboard_reads.hpp"

namespace tessary::host {

namespace {

struct DropWatch {
  std::function<void(std::vector<std::string>)> on_drop;
  // The web view asks for the drag's data while the pointer moves over it, before the drop; the
  // URI list of the drag in progress is kept until it is dropped or leaves.
  GdkDragContext* context = nullptr;
  std::vector<std::string> paths;
};

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user_data) {
  auto* watch = static_cast<DropWatch*>(user_data);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;  // one of the drag's other forms
  watch->context = context;
  watch->paths = local_file_paths(uris);
  g_strfreev(uris);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user_data) {
  auto* watch = static_cast<DropWatch*>(user_data);
  if (watch->context == context && !watch->paths.empty()) watch->on_drop(std::exchange(watch->paths, {}));
  watch->context = nullptr;
  watch->paths.clear();
  return FALSE;  // the web view goes on with the drop
}

}  // namespace

void watch_file_drops(WebKitWebView* view, std::function<void(std::vector<std::string> paths)> on_drop) {
  auto* watch = new DropWatch{std::move(on_drop), nullptr, {}};
  g_object_set_data_full(G_OBJECT(view), "tessary-file-drops", watch,
                         [](gpointer data) { delete static_cast<DropWatch*>(data); });
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), watch);
}

}  // namespace tessary::host
