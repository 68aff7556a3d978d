// The host's life and its registry of windows by label: what a caller asks of a window's
// handlers and parts. Windows are made in window_creation, kept ahead of time in window_spares,
// shown, hidden, moved and sized in window_operations; their web views live in web_views.
#include "host/host.hpp"

#include <utility>

#include "host/host_internal.hpp"
#include "host/main_thread.hpp"
#include "host/window_paint.hpp"

namespace tessary::host {

std::string permission_denied_text(std::string_view window_label, std::string_view name) {
  return "Not allowed: window \"" + std::string(window_label) + "\" may not call \"" + std::string(name) + "\"";
}

std::string window_not_found_text(std::string_view label) { return "Window not found: " + std::string(label); }

// Impl is shared so that windows and spare kinds can refer back to it weakly. The thread that runs
// this becomes the main thread.
Host::Host(HostOptions options) : impl_(std::make_shared<Impl>()) {
  mark_main_thread();
  impl_->options = std::move(options);
  impl_->owner = this;
  install_window_icons();
}

Host::~Host() {
  impl_->backlog.close();
  for (const auto& kind : impl_->spares) {
    // Zero means that no source is pending, and g_source_remove accepts only a real id. A source
    // left in place could fire after the state it works on is gone.
    if (kind->due_source != 0) g_source_remove(kind->due_source);
  }
  // The kinds go before the windows are destroyed, so that losing a spare finds no kind to replace
  // it for.
  impl_->spares.clear();
  if (impl_->flush_source != 0) g_source_remove(impl_->flush_source);
  impl_->flush_source = 0;
  if (impl_->recover_source != 0) g_source_remove(impl_->recover_source);
  impl_->recover_source = 0;
  // The widgets are copied out first: gtk_widget_destroy runs destroy handlers at once, and one
  // that erases from `windows` would break a loop over the map.
  std::vector<GtkWidget*> widgets;
  for (const auto& [label, window] : impl_->windows) widgets.push_back(window->window);
  for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
  impl_->windows.clear();
  // Reset only after the windows are gone, so what their destruction runs still finds the owner.
  // Impl itself lives on while another shared pointer holds it.
  impl_->owner = nullptr;
  if (impl_->context != nullptr) {
    // The context may have other references and outlive Impl, so handlers that carry the raw Impl
    // pointer must be cut off first.
    g_signal_handlers_disconnect_by_data(impl_->context, impl_.get());
    g_object_unref(impl_->context);
  }
}

void Host::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

bool Host::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

// Labels come in the map's sorted order, not the order of creation.
std::vector<std::string> Host::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : impl_->windows) labels.push_back(label);
  return labels;
}

// Replaces the earlier handler. An unknown label is ignored without an error, so the window must
// exist first.
void Host::set_close_handler(std::string_view label, std::function<bool()> handler) {
  if (HostWindow* window = impl_->find(label)) window->on_close = std::move(handler);
}

void Host::set_focus_handler(std::string_view label, std::function<void(bool)> handler) {
  if (HostWindow* window = impl_->find(label)) window->on_focus = std::move(handler);
}

void Host::set_map_handler(std::function<void(const std::string&)> handler) { impl_->on_map = std::move(handler); }

void Host::add_destroy_observer(std::function<void(const std::string&)> observer) {
  impl_->destroy_observers.push_back(std::move(observer));
}

// A second service of the same name replaces the first.
void Host::add_service(std::string name, ServiceHandler handler) { impl_->services[std::move(name)] = std::move(handler); }

GtkWindow* Host::gtk_window(std::string_view label) const {
  HostWindow* window = impl_->find(label);
  return window != nullptr ? GTK_WINDOW(window->window) : nullptr;
}

WebKitWebView* Host::web_view(std::string_view label) const {
  HostWindow* window = impl_->find(label);
  return window != nullptr ? window->view : nullptr;
}

const PermissionTable& Host::permissions() const { return impl_->options.permissions; }

}  // namespace tessary::host
