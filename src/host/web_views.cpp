// The web context and each window's web view: made (sharing one web process), kept on app://,
// and loaded again when their web process ends.
#include <algorithm>
#include <cstdlib>
#include <ranges>
#include <utility>

#include "common/log.hpp"
#include "host/asset_scheme.hpp"
#include "host/file_drops.hpp"
#include "host/host_internal.hpp"
#include "host/window_paint.hpp"

namespace tessary::host {

bool is_app_page(WebKitWebView* view) {
  if (view == nullptr) return false;  // a window whose page has not been made yet
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  const std::string prefix = std::string(kAssetOrigin) + "/";
  return std::string_view(uri).starts_with(prefix);
}

namespace {

HostWindow* window_of(gpointer data) { return static_cast<HostWindow*>(data); }

// A page's own window.close() (or a driver closing the view) is a close request like any other.
void on_view_close(WebKitWebView*, gpointer data) { gtk_window_close(GTK_WINDOW(window_of(data)->window)); }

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

}  // namespace tessary::host
