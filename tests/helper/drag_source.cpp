// A small window of another program that offers files as a drag source, standing in for a file
// manager in the drop tests. It reports on stdout, one line each:
//   ready 0x<window id>          once mapped
//   accepted                     when a drop target under the pointer says it would take them
//   sent <n>                     when a drop target took the <n> file URLs
//   failed <reason>              when the drag ends without a drop
//   ended                        when the drag is over
// Usage: tessary-drag-source PATH...
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& uri : uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
  report("sent " + std::to_string(uris.size()));
}

void on_action_changed(GdkDragContext*, GdkDragAction action, gpointer) {
  if (action != 0) report("accepted");
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), nullptr);
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  static const char* const reasons[] = {"success", "no-target", "user-cancelled", "timeout-expired",
                                        "grab-broken", "error"};
  report(std::string("failed ") + (result >= 0 && result <= GTK_DRAG_RESULT_ERROR ? reasons[result] : "unknown"));
  return FALSE;
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) { report("ended"); }

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(window))));
  report(std::string("ready ") + id);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
    if (uri == nullptr) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error->message);
      return 2;
    }
    uris.emplace_back(uri);
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);

  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("files"));
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(area);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect(area, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
