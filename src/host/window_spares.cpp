// Windows made ahead of time, hidden with their page loaded, so that a call for one of their kind
// shows a window at once: made one at a time, taken under the call's label and address, replaced.
#include <algorithm>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "host/asset_scheme.hpp"
#include "host/host_internal.hpp"
#include "host/screen_geometry.hpp"

namespace tessary::host {

namespace {

// The page path of an address: what comes before its query.
std::string_view page_path(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

gboolean on_spare_due(gpointer data) {
  auto* kind = static_cast<SpareKind*>(data);
  kind->due_source = 0;
  if (auto host = kind->host.lock()) host->make_spare(*kind);
  return G_SOURCE_REMOVE;
}

}  // namespace

void Host::keep_spare(WindowSpec spec, std::size_t count, unsigned replace_after_ms) {
  auto kind = std::make_unique<SpareKind>();
  kind->path = std::string(page_path(spec.url));
  kind->spec = std::move(spec);
  kind->count = std::max<std::size_t>(count, 1);
  kind->replace_after_ms = replace_after_ms;
  kind->host = impl_;
  impl_->spares.push_back(std::move(kind));
  impl_->make_spare(*impl_->spares.back());
}

void Host::Impl::make_spare(SpareKind& kind) {
  if (owner == nullptr || kind.labels.size() >= kind.count) return;
  WindowSpec spec = kind.spec;
  spec.label = kind.spec.label + "-" + std::to_string(kind.made++);
  spec.url = kind.path + "?spare=1";
  spec.visible = false;
  spec.rehearse_first_show = true;
  if (auto made = owner->create_window(spec); !made) {
    spdlog::warn("Failed to make spare window {}: {}", spec.label, made.error());
    return;
  }
  find(spec.label)->spare = true;
  kind.labels.push_back(spec.label);
  // One spare's page loads at a time: the next one comes a while after this one.
  if (kind.labels.size() < kind.count) make_spare_later(kind);
}

void Host::Impl::make_spare_later(SpareKind& kind) {
  if (owner == nullptr || kind.due_source != 0) return;
  kind.due_source = g_timeout_add_full(G_PRIORITY_LOW, kind.replace_after_ms, on_spare_due, &kind, nullptr);
}

std::pair<SpareKind*, HostWindow*> Host::Impl::ready_spare_for(const WindowSpec& spec) const {
  if (!spec.visible) return {nullptr, nullptr};
  const std::string_view path = page_path(spec.url);
  for (const auto& kind : spares) {
    if (kind->path != path || kind->spec.transparent != spec.transparent) continue;
    for (const auto& label : kind->labels) {
      HostWindow* window = find(label);
      if (window != nullptr && window->spare_ready && window->view != nullptr) return {kind.get(), window};
    }
  }
  return {nullptr, nullptr};
}

void Host::Impl::take_spare(SpareKind& kind, HostWindow& window, const WindowSpec& spec) {
  std::erase(kind.labels, window.label);
  window.rehearsal_due = false;
  end_rehearsal(window);
  // Known by the call's label from now on: what was on its way to the page under the spare's
  // label is settled (answers to its calls still reach it; they look for no window).
  auto node = windows.extract(windows.find(window.label));
  const std::size_t in_flight = window.bytes_in_flight;
  window.bytes_in_flight = 0;
  window.batches_in_flight = 0;
  window.small_texts_in_flight = 0;
  window.names_in_flight.clear();
  window.event_bodies.clear();
  backlog.release(in_flight, false);
  window.serial = next_window_serial++;
  window.label = spec.label;
  node.key() = spec.label;
  windows.insert(std::move(node));
  window.spare = false;
  window.spare_ready = false;
  window.uri = std::string(kAssetOrigin) + spec.url;
  window.centered = spec.centered;
  window.place_when_hidden.reset();

  GtkWindow* gtk = GTK_WINDOW(window.window);
  apply_window_spec(gtk, spec);
  gtk_window_resize(gtk, spec.width, spec.height);
  if (spec.centered) {
    const auto [x, y] = pointer_position();
    if (auto area = work_area_at(x, y)) {
      gtk_window_move(gtk, area->x + (area->width - spec.width) / 2, area->y + (area->height - spec.height) / 2);
    }
  }
  give_address(window, spec.url);
  show_in_place(window);
  if (spec.focus) gtk_window_present(gtk);
  make_spare_later(kind);
}

}  // namespace tessary::host
