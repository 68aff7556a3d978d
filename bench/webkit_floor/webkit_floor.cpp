// The floor under the program's start-up on this machine: the least a WebKitGTK program does to
// show one page of its own scheme, with the program's web settings and order (the window maps
// first, then the web context and view are made). It reports the milestones the program reports,
// on standard error in the same form, so bench_startup measures it as a baseline:
//   TESSARY_BENCH_BASELINE=build/bench/webkit_floor build/bench/bench_startup
//   window-mapped   the window is on screen
//   first-answer    the page's first message has been answered
//   first-paint     the page has drawn its first frame (two animation frames after that answer)
// With `--views N` it also loads the page into N - 1 hidden windows whose views share the first
// one's web process, as the program's hidden tray panel and palette do: the floor under its idle
// memory (bench/idle_memory.py --floor).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const auto g_started = std::chrono::steady_clock::now();
GtkWidget* g_window = nullptr;
int g_views = 1;

void milestone(const char* name, const char* detail) {
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_started).count();
  std::fprintf(stderr, "tessary-startup: %s %s (%.1f ms)\n", name, detail, elapsed);
  std::fflush(stderr);
}

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"background:#0f1115;color:#eee\"><div id=\"root\">Tessary</div><script>"
    "window.webkit.messageHandlers.floor.postMessage('hello').then(() => {"
    "  requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.floor.postMessage('painted')));"
    "});"
    "</script></body></html>";

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const bool hello = std::strcmp(text, "hello") == 0;
  g_free(text);
  webkit_script_message_reply_return_value(reply, value);
  milestone(hello ? "first-answer" : "first-paint", "page");
  return TRUE;
}

gboolean build_view(gpointer) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "app", on_scheme_request, nullptr, nullptr);
  milestone("context-made", "");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  const GdkRGBA dark{0x0f / 255.0, 0x11 / 255.0, 0x15 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &dark);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
  gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "app://localhost/");
  gtk_widget_show(GTK_WIDGET(view));
  milestone("page-started", "");
  for (int i = 1; i < g_views; ++i) {
    GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* related = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager",
                                                 webkit_web_view_get_user_content_manager(view), nullptr));
    webkit_web_view_set_background_color(related, &dark);
    gtk_container_add(GTK_CONTAINER(hidden), GTK_WIDGET(related));
    gtk_widget_show(GTK_WIDGET(related));
    gtk_widget_realize(hidden);
    webkit_web_view_load_uri(related, "app://localhost/");
  }
  return G_SOURCE_REMOVE;
}

gboolean on_first_frame(GtkWidget* widget, cairo_t*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_frame), nullptr);
  g_idle_add_full(GDK_PRIORITY_REDRAW + 10, build_view, nullptr, nullptr);
  return FALSE;
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_map), nullptr);
  milestone("window-mapped", "main");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--views") == 0) g_views = std::max(1, std::atoi(argv[2]));
  g_setenv("GDK_GL", "disable", FALSE);
  gtk_init(&argc, &argv);
  milestone("toolkit-ready", "");
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Tessary");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 1200, 800);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0f1115; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(g_window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(g_window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(g_window, "draw", G_CALLBACK(on_first_frame), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(g_window);
  gtk_main();
  return 0;
}
