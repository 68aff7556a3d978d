/*
 * Creates the start-up windows in two waves: shown ones at once, hidden ones after the first shown
 * page has loaded or gone. The pending work sits in one shared record whose host pointer is set
 * while windows wait and null once building begins. Load, destroy and direct calls all lead to
 * build_waiting_windows, which does its work once per round. The record has no lock, so calls
 * belong on the main thread.
 */
#include "app/startup_windows.hpp"

#include <webkit2/webkit2.h>

#include <utility>

#include "common/log.hpp"

namespace tessary::app {
namespace {

struct Waiting {
  host::Host* host = nullptr;
  std::vector<host::WindowSpec> specs;
  std::function<void()> on_built;
  std::vector<std::function<void()>> after_built;  // asked for while the windows wait
  WebKitWebView* view = nullptr;  // the shown page being waited for (cleared if it goes)
};

Waiting& waiting() {
  static Waiting state;
  return state;
}

gboolean build_when_idle(gpointer) {
  build_waiting_windows();
  return G_SOURCE_REMOVE;
}

// A loaded page still asks for its settings and draws its first screen: the hidden pages load
// after that, not alongside it in the shared web process.
constexpr guint kAfterLoadMs = 1000;

void on_shown_page_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add_full(G_PRIORITY_LOW, kAfterLoadMs, build_when_idle, nullptr, nullptr);
}

// Deferred to idle, so that windows are not built inside the destroy signal; without this, a page
// closed before loading would leave the hidden ones waiting.
void on_shown_page_gone(GtkWidget*, gpointer) { g_idle_add_full(G_PRIORITY_LOW, build_when_idle, nullptr, nullptr); }

// The first shown window's page has started: the hidden windows wait for it to load.
void wait_for_shown_page(WebKitWebView* shown) {
  Waiting& state = waiting();
  if (state.host == nullptr || shown == nullptr) return;  // already built
  state.view = shown;
  // GObject sets the pointer to null when the view is finalized, so the later clean-up never
  // touches a dead view.
  g_object_add_weak_pointer(G_OBJECT(state.view), reinterpret_cast<gpointer*>(&state.view));
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_shown_page_loaded), nullptr);
  g_signal_connect(state.view, "destroy", G_CALLBACK(on_shown_page_gone), nullptr);
}

}  // namespace

Status create_startup_windows(host::Host& host, const std::vector<host::WindowSpec>& specs,
                              std::function<void()> on_hidden_built, std::function<void()> on_page_started) {
  Waiting& state = waiting();
  state.host = &host;
  state.on_built = std::move(on_hidden_built);
  bool shown = false;
  for (const auto& spec : specs) {
    if (!spec.visible) {
      state.specs.push_back(spec);
      continue;
    }
    // For hidden, shown, shown: the first is queued, the second gets its page after its frame, the
    // third is created whole at once.
    if (shown) {
      if (auto created = host.create_window(spec); !created) return created;
      continue;
    }
    shown = true;
    auto created = host.create_window_page_after_frame(spec, [on_page_started](WebKitWebView* view) {
      wait_for_shown_page(view);
      if (on_page_started) on_page_started();
    });
    if (!created) return created;
  }
  // With no shown page there is no load to wait for, so both callbacks run now.
  if (!shown) {
    build_waiting_windows();
    if (on_page_started) on_page_started();
  }
  return {};
}

void build_waiting_windows() {
  Waiting& state = waiting();
  // A late timer or idle call after the build ends here.
  if (state.host == nullptr) return;
  if (state.view != nullptr) {
    g_signal_handlers_disconnect_by_func(state.view, reinterpret_cast<gpointer>(on_shown_page_loaded), nullptr);
    g_signal_handlers_disconnect_by_func(state.view, reinterpret_cast<gpointer>(on_shown_page_gone), nullptr);
    g_object_remove_weak_pointer(G_OBJECT(state.view), reinterpret_cast<gpointer*>(&state.view));
    state.view = nullptr;
  }
  auto specs = std::move(state.specs);
  state.specs.clear();
  host::Host& host = *state.host;
  // Cleared before any window is made, so a nested call returns at once and actions asked for from
  // here on run immediately.
  state.host = nullptr;
  for (const auto& spec : specs) {
    // One failed window is logged and the rest are still built.
    if (auto created = host.create_window(spec); !created) spdlog::error("Failed to build window {}: {}", spec.label, created.error());
  }
  if (auto on_built = std::move(state.on_built)) on_built();
  // The list is taken out first, so an action cannot alter it during the loop.
  for (auto& action : std::exchange(state.after_built, {})) action();
}

void when_startup_windows_built(std::function<void()> action) {
  Waiting& state = waiting();
  if (state.host == nullptr) {
    action();
    return;
  }
  state.after_built.push_back(std::move(action));
}

}  // namespace tessary::app
