#include "host/host.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ranges>
#include <utility>

#include "common/log.hpp"
#include "host/asset_scheme.hpp"
#include "host/file_drops.hpp"
#include "host/host_internal.hpp"
#include "host/x11_server_time.hpp"
#include "host/main_thread.hpp"
#include "host/window_paint.hpp"
#include "host/window_placement.hpp"

namespace tessary::host {

std::string permission_denied_text(std::string_view window_label, std::string_view name) {
  return "Not allowed: window \"" + std::string(window_label) + "\" may not call \"" + std::string(name) + "\"";
}

std::string window_not_found_text(std::string_view label) { return "Window not found: " + std::string(label); }

bool is_app_page(WebKitWebView* view) {
  if (view == nullptr) return false;  // a window whose page has not been made yet
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  const std::string prefix = std::string(kAssetOrigin) + "/";
  return std::string_view(uri).starts_with(prefix);
}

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

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  HostWindow* window = window_of(data);
  if (window->on_focus) {
    auto handler = window->on_focus;
    handler(true);
  }
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  HostWindow* window = window_of(data);
  if (window->on_focus) {
    auto handler = window->on_focus;
    handler(false);
  }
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

// A page's own window.close() (or a driver closing the view) is a close request like any other.
void on_view_close(WebKitWebView*, gpointer data) { gtk_window_close(GTK_WINDOW(window_of(data)->window)); }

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

// Pages stay on app://; anything else (links, redirects, new windows) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string prefix = std::string(kAssetOrigin) + "/";
    if (uri == nullptr || !std::string_view(uri).starts_with(prefix)) {
      spdlog::warn("Refused navigation away from the application's pages");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_recover_due(gpointer data) {
  auto* host = static_cast<Host::Impl*>(data);
  host->recover_source = 0;
  host->recover_crashed_windows();
  return G_SOURCE_REMOVE;
}

// A web process that crashed (or was stopped over its memory limit) takes its pages along; with
// one process for every window, that is every window. Each page is loaded again into a fresh
// process instead of staying blank. A page that crashes again within a few seconds is left
// (a page that crashes while loading would otherwise reload for ever).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  HostWindow* window = window_of(data);
  constexpr gint64 kReloadQuietUs = 10 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit";
  if (window->last_crash_reload_us != 0 && now - window->last_crash_reload_us < kReloadQuietUs) {
    spdlog::error("The web process of window \"{}\" {} again right after a reload; the page is not loaded again",
                  window->label, why);
    return;
  }
  window->last_crash_reload_us = now;
  spdlog::warn("The web process of window \"{}\" {}; loading its page again", window->label, why);
  auto host = window->host.lock();
  if (!host || !host->options.share_web_process) {
    webkit_web_view_reload(view);
    return;
  }
  // The windows sharing the process hear of its end one after the other: they are loaded again
  // together once all have, outside this signal (a view is not replaced while it is emitting).
  host->crashed_windows.push_back(window->label);
  if (host->recover_source == 0) host->recover_source = g_idle_add(on_recover_due, host.get());
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Host::Impl*>(data);
  HostWindow* main = impl->find("main");
  if (main == nullptr && !impl->windows.empty()) main = impl->windows.begin()->second.get();
  return main != nullptr ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Host::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tessary");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

template <typename Action>
Status with_window(const Host::Impl& impl, std::string_view label, Action action) {
  HostWindow* window = impl.find(label);
  if (window == nullptr) return fail(window_not_found_text(label));
  action(*window);
  return {};
}

}  // namespace

WebKitWebContext* Host::Impl::web_context() {
  if (context != nullptr) return context;
  context = webkit_web_context_new();
  // Our pages come from the embedded assets and never go back or forward: no page cache, and a
  // small memory cache (about 18 MiB less at idle).
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context, options.assets, options.content_security_policy,
                        [weak = weak_from_this()](WebKitURISchemeRequest* request, std::string_view path) {
                          auto impl = weak.lock();
                          if (!impl) return refuse_scheme_request(request, std::string(kNoHandlerError));
                          impl->answer_host_request(request, path);
                        });
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return context;
}

WebKitWebView* Host::Impl::shared_view() const {
  if (!options.share_web_process) return nullptr;
  for (const auto& [label, window] : windows) {
    if (window->view != nullptr) return window->view;
  }
  return nullptr;
}

void Host::Impl::build_waiting_view(HostWindow& window) {
  if (!window.view_waits) return;
  window.view_waits = false;
  if (window.view_source != 0) g_source_remove(window.view_source);
  window.view_source = 0;
  build_view(window, shared_view());
  if (auto on_view = std::exchange(window.on_view, {})) on_view(window.view);
}

void Host::Impl::build_view(HostWindow& window, WebKitWebView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = related != nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  content, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                                  "user-content-manager", content, "is-controlled-by-automation",
                                                  options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (window.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    // Without a compositing manager nothing blends a see-through window with what lies below: its
    // clear parts show black. Its page learns so before it starts, to leave nothing clear.
    if (!gdk_screen_is_composited(gtk_widget_get_screen(window.window))) {
      WebKitUserScript* opaque = webkit_user_script_new("window.__tessaryNoCompositor = true;",
                                                        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, opaque);
      webkit_user_script_unref(opaque);
    }
  } else {
    paint_page_background(window.window, view);
  }
  refuse_builtin_context_menu(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options.automation);
  // Our pages are flat documents: painted without GPU compositing they need no GL context and no
  // layer textures (about 100 MiB less with three pages, on a software renderer), and a window
  // shown again draws its first frame without setting compositing up anew.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Without compositing a WebGL canvas is read back into the page's software image every frame.
  // A full terminal frame alone costs a third less so, but a flood in the pane went slower (about
  // 3.5 times the web process's CPU per MB, the software renderer's threads included) and the GL
  // driver adds about 40 MiB of private dirty memory to the web process. The terminal draws with
  // its DOM renderer.
  webkit_settings_set_enable_webgl(settings, FALSE);
  // Benchmarks read the pages' start-up milestones from standard output.
  if (std::getenv("TESSARY_STARTUP_TRACE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    WebKitUserScript* trace = webkit_user_script_new("window.__tessaryStartupTrace = true;",
                                                     WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, trace);
    webkit_user_script_unref(trace);
  }

  window.view = view;
  HostWindow* raw = &window;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tessary", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tessary", G_CALLBACK(on_bridge_message), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  watch_file_drops(view, [raw](std::vector<std::string> paths) {
    if (auto impl = raw->host.lock()) impl->deliver_file_drop(*raw, paths);
  });
  gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, window.uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
}

// A reloaded view starts a process of its own: the first crashed window is reloaded, and every
// other one gets a new view related to it, so that all run in one process again as at start.
void Host::Impl::recover_crashed_windows() {
  std::vector<HostWindow*> crashed;
  for (const std::string& label : std::exchange(crashed_windows, {})) {
    HostWindow* window = find(label);
    if (window != nullptr && std::ranges::find(crashed, window) == crashed.end()) crashed.push_back(window);
  }
  if (crashed.empty()) return;
  std::ranges::stable_partition(crashed, [](const HostWindow* window) { return window->label == "main"; });
  HostWindow& first = *crashed.front();
  webkit_web_view_reload(first.view);
  for (HostWindow* window : crashed | std::views::drop(1)) {
    const bool had_focus = gtk_widget_has_focus(GTK_WIDGET(window->view));
    forget_events(*window, true);
    window->serial = next_window_serial++;
    window->listened_events.clear();
    // The window holds the only reference: removing the view destroys it.
    gtk_container_remove(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    window->view = nullptr;
    build_view(*window, first.view);
    if (had_focus) gtk_widget_grab_focus(GTK_WIDGET(window->view));
  }
}

Host::Host(HostOptions options) : impl_(std::make_shared<Impl>()) {
  mark_main_thread();
  impl_->options = std::move(options);
  impl_->owner = this;
  install_window_icons();
}

Host::~Host() {
  impl_->backlog.close();
  for (const auto& kind : impl_->spares) {
    if (kind->due_source != 0) g_source_remove(kind->due_source);
  }
  impl_->spares.clear();
  if (impl_->flush_source != 0) g_source_remove(impl_->flush_source);
  impl_->flush_source = 0;
  if (impl_->recover_source != 0) g_source_remove(impl_->recover_source);
  impl_->recover_source = 0;
  std::vector<GtkWidget*> widgets;
  for (const auto& [label, window] : impl_->windows) widgets.push_back(window->window);
  for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
  impl_->windows.clear();
  impl_->owner = nullptr;
  if (impl_->context != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->context, impl_.get());
    g_object_unref(impl_->context);
  }
}

void Host::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

namespace {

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

// The page path of an address: what comes before its query.
std::string_view page_path(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

gboolean on_spare_due(gpointer data) {
  auto* kind = static_cast<SpareKind*>(data);
  kind->due_source = 0;
  if (auto host = kind->host.lock()) host->make_spare(*kind);
  return G_SOURCE_REMOVE;
}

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

bool Host::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> Host::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : impl_->windows) labels.push_back(label);
  return labels;
}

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
