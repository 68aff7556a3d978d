// What a caller does to a window by its label: show, hide (both keep its place), focus, close,
// size, move, keep above, and what it asks of its visibility and size.
#include <optional>
#include <utility>

#include "host/host_internal.hpp"
#include "host/screen_geometry.hpp"
#include "host/window_paint.hpp"
#include "host/window_placement.hpp"
#include "host/x11_server_time.hpp"

namespace tessary::host {

namespace {

template <typename Action>
Status with_window(const Host::Impl& impl, std::string_view label, Action action) {
  HostWindow* window = impl.find(label);
  if (window == nullptr) return fail(window_not_found_text(label));
  action(*window);
  return {};
}

}  // namespace

void hide_in_place(HostWindow& window) {
  end_rehearsal(window);
  if (gtk_widget_get_visible(window.window)) {
    GdkRectangle place{};
    GtkWindow* gtk = GTK_WINDOW(window.window);
    gtk_window_get_position(gtk, &place.x, &place.y);
    gtk_window_get_size(gtk, &place.width, &place.height);
    window.place_when_hidden = place;
  }
  hide_and_expose_beneath(window.window);
}

// GTK forgets a hidden window's place (the window manager would put it somewhere new, or the
// window would be centred again): it is given back before the window maps.
void show_in_place(HostWindow& window) {
  window.rehearsal_due = false;
  end_rehearsal(window);
  if (gtk_widget_get_visible(window.window)) return;
  if (auto place = std::exchange(window.place_when_hidden, std::nullopt)) {
    GtkWindow* gtk = GTK_WINDOW(window.window);
    auto area = work_area_at(place->x + place->width / 2, place->y + kTitleBarHeight / 2);
    const Frame kept = area ? keep_title_bar_inside({place->x, place->y, place->width, place->height}, *area)
                            : Frame{place->x, place->y, place->width, place->height};
    gtk_window_move(gtk, kept.x, kept.y);
    if (gtk_window_get_resizable(gtk)) gtk_window_resize(gtk, place->width, place->height);
  }
  gtk_widget_show(window.window);
}

Status Host::show(std::string_view label) {
  return with_window(*impl_, label, [](HostWindow& w) { show_in_place(w); });
}

Status Host::hide(std::string_view label) {
  return with_window(*impl_, label, [this](HostWindow& w) {
    hide_in_place(w);
    impl_->build_waiting_view(w);  // no frame comes now
  });
}

Status Host::focus(std::string_view label) {
  return with_window(*impl_, label, [](HostWindow& w) {
    show_in_place(w);
    // A request without a time stamp loses against the window the user last typed into (window
    // managers guard against focus stealing), so it carries the server's current time.
    gtk_window_present_with_time(GTK_WINDOW(w.window), current_server_time(w.window));
    if (w.view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(w.view));
  });
}

Status Host::request_close(std::string_view label) {
  return with_window(*impl_, label, [](HostWindow& w) { gtk_window_close(GTK_WINDOW(w.window)); });
}

Status Host::destroy(std::string_view label) {
  return with_window(*impl_, label, [](HostWindow& w) { gtk_widget_destroy(w.window); });
}

Status Host::set_size(std::string_view label, int width, int height) {
  if (width <= 0 || height <= 0) return fail("Invalid window size");
  return with_window(*impl_, label, [&](HostWindow& w) {
    if (!gtk_window_get_resizable(GTK_WINDOW(w.window))) gtk_widget_set_size_request(w.window, width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
  });
}

Status Host::move(std::string_view label, int x, int y) {
  return with_window(*impl_, label, [&](HostWindow& w) {
    w.place_when_hidden.reset();
    gtk_window_move(GTK_WINDOW(w.window), x, y);
  });
}

Status Host::set_keep_above(std::string_view label, bool above) {
  return with_window(*impl_, label, [&](HostWindow& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), above); });
}

Result<bool> Host::is_visible(std::string_view label) const {
  HostWindow* window = impl_->find(label);
  if (window == nullptr) return fail(window_not_found_text(label));
  return gtk_widget_get_visible(window->window) != FALSE && !window->rehearsing;
}

Result<std::pair<int, int>> Host::outer_size(std::string_view label) const {
  HostWindow* window = impl_->find(label);
  if (window == nullptr) return fail(window_not_found_text(label));
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window->window), &width, &height);
  if (GdkWindow* gdk = gtk_widget_get_window(window->window); gdk != nullptr && gtk_widget_get_visible(window->window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    if (frame.width > 0 && frame.height > 0) return std::make_pair(frame.width, frame.height);
  }
  return std::make_pair(width, height);
}

}  // namespace tessary::host
