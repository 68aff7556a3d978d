// A window made from its spec: with its page at once, or shown first with its page made after
// its first frame; and the handlers that follow it until it is destroyed.
#include <string>
#include <utility>
#include <vector>

#include "host/asset_scheme.hpp"
#include "host/host_internal.hpp"
#include "host/window_paint.hpp"

namespace tessary::host {

namespace {

HostWindow* window_of(gpointer data) { return static_cast<HostWindow*>(data); }

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  HostWindow* window = window_of(data);
  if (window->on_close) {
    auto handler = window->on_close;  // the handler may replace itself
    if (handler()) return TRUE;
  }
  return FALSE;
}

void tell_focus(gpointer data, bool focused) {
  HostWindow* window = window_of(data);
  if (window->on_focus) {
    auto handler = window->on_focus;  // the handler may replace itself
    handler(focused);
  }
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  tell_focus(data, true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  tell_focus(data, false);
  return FALSE;
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  HostWindow* window = window_of(data);
  if (auto host = window->host.lock(); host && host->on_map) {
    auto handler = host->on_map;
    handler(window->label);
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  HostWindow* window = window_of(data);
  if (window->view_source != 0) g_source_remove(window->view_source);
  window->view_source = 0;
  if (window->rehearsal_source != 0) g_source_remove(window->rehearsal_source);
  window->rehearsal_source = 0;
  // The view and its content manager can outlive this record for a moment: cut them loose first.
  if (window->view != nullptr) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view), window);
    g_signal_handlers_disconnect_by_data(window->view, window);
  }
  if (auto host = window->host.lock()) {
    if (window->spare) {
      for (auto& kind : host->spares) {
        if (std::erase(kind->labels, window->label) > 0) host->make_spare_later(*kind);
      }
    }
    host->forget_events(*window, true);
    for (const auto& observer : std::vector(host->destroy_observers)) observer(window->label);
    auto found = host->windows.find(window->label);
    if (found != host->windows.end() && found->second.get() == window) {
      auto owned = std::move(found->second);
      host->windows.erase(found);
      return;  // `owned` frees the window record here
    }
  }
}

gboolean on_view_due(gpointer data) {
  HostWindow* window = window_of(data);
  window->view_source = 0;
  if (auto host = window->host.lock()) host->build_waiting_view(*window);
  return G_SOURCE_REMOVE;
}

// The window's first frame is being drawn: its view is made right after it has gone out (below
// the redraw's priority, above the idle work that waits for the first map).
gboolean on_first_frame(GtkWidget* widget, cairo_t*, gpointer data) {
  HostWindow* window = window_of(data);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_frame), data);
  if (!window->view_waits) return FALSE;
  if (window->view_source != 0) g_source_remove(window->view_source);
  window->view_source = g_idle_add_full(GDK_PRIORITY_REDRAW + 10, on_view_due, window, nullptr);
  return FALSE;
}

}  // namespace

// The title, sizes and desktop attributes of a spec, on a new window or on a spare being taken.
void apply_window_spec(GtkWindow* gtk, const WindowSpec& spec) {
  GtkWidget* window = GTK_WIDGET(gtk);
  gtk_window_set_title(gtk, spec.title.c_str());
  gtk_window_set_default_size(gtk, spec.width, spec.height);
  gtk_window_set_resizable(gtk, spec.resizable);
  gtk_window_set_decorated(gtk, spec.decorations);
  gtk_window_set_keep_above(gtk, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk, spec.skip_taskbar);
  gtk_window_set_focus_on_map(gtk, spec.focus);
  gtk_widget_set_size_request(window, spec.resizable ? -1 : spec.width, spec.resizable ? -1 : spec.height);
  GdkGeometry geometry{};
  geometry.min_width = spec.min_width.value_or(1);
  geometry.min_height = spec.min_height.value_or(1);
  const bool with_minimum = spec.min_width || spec.min_height;
  gtk_window_set_geometry_hints(gtk, nullptr, &geometry, with_minimum ? GDK_HINT_MIN_SIZE : static_cast<GdkWindowHints>(0));
}

namespace {

// The window of a spec, without its view: titled, sized, placed and with its handlers.
std::unique_ptr<HostWindow> make_window(Host::Impl& impl, const WindowSpec& spec) {
  auto record = std::make_unique<HostWindow>();
  record->label = spec.label;
  record->host = impl.weak_from_this();
  record->serial = impl.next_window_serial++;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk = GTK_WINDOW(window);
  apply_window_spec(gtk, spec);
  if (spec.centered) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  record->window = window;
  record->uri = std::string(kAssetOrigin) + spec.url;
  record->transparent = spec.transparent;
  record->centered = spec.centered;
  record->rehearsal_due = spec.rehearse_first_show && !spec.visible;
  HostWindow* raw = record.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  return record;
}

void show_made_window(GtkWidget* window, const WindowSpec& spec) {
  if (spec.visible) {
    gtk_widget_show(window);
    if (spec.focus) gtk_window_present(GTK_WINDOW(window));
  } else {
    gtk_widget_realize(window);
  }
}

}  // namespace

Status Host::create_window(const WindowSpec& spec) {
  if (impl_->find(spec.label) != nullptr) return fail("Window already exists: " + spec.label);
  if (auto [kind, spare] = impl_->ready_spare_for(spec); spare != nullptr) {
    impl_->take_spare(*kind, *spare, spec);
    return {};
  }
  // A window still waiting for its first frame gets its view first: the new one shares its process.
  std::vector<std::string> waiting;
  for (const auto& [label, window] : impl_->windows) {
    if (window->view_waits) waiting.push_back(label);
  }
  for (const auto& label : waiting) {
    if (HostWindow* window = impl_->find(label)) impl_->build_waiting_view(*window);
  }
  auto record = make_window(*impl_, spec);
  HostWindow* raw = record.get();
  // Every window shows a page of our one origin: they can share one web process (a view related
  // to another runs in its process) instead of costing one each. Each keeps its own bridge.
  WebKitWebView* related = impl_->shared_view();
  impl_->windows.emplace(spec.label, std::move(record));
  impl_->build_view(*raw, related);
  show_made_window(raw->window, spec);
  return {};
}

Status Host::create_window_page_after_frame(const WindowSpec& spec, std::function<void(WebKitWebView*)> on_view) {
  if (impl_->find(spec.label) != nullptr) return fail("Window already exists: " + spec.label);
  auto record = make_window(*impl_, spec);
  HostWindow* raw = record.get();
  impl_->windows.emplace(spec.label, std::move(record));
  raw->view_waits = true;
  raw->on_view = std::move(on_view);
  if (!spec.transparent) paint_page_background(raw->window, nullptr);
  g_signal_connect(raw->window, "draw", G_CALLBACK(on_first_frame), raw);
  // A window the desktop never maps or draws (hidden at once, no window manager) still gets its page.
  constexpr guint kFrameWaitMs = 1000;
  raw->view_source = g_timeout_add(kFrameWaitMs, on_view_due, raw);
  show_made_window(raw->window, spec);
  return {};
}

}  // namespace tessary::host
