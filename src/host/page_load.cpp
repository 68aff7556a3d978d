// A window's page once it has loaded: a hidden window rehearses its first showing out of sight,
// and a spare's page is asked whether it can take an address, which it is given when taken.
#include <memory>
#include <utility>

#include "common/log.hpp"
#include "host/host_internal.hpp"

namespace tessary::host {

namespace {

// A hidden window's first showing costs more than its later ones: the web view's first map sets
// its drawing up in both processes before the page hears it is visible and draws (measured: the
// page's visibility news 40-250 ms after the first map; before the map on every later showing).
// A window made with `rehearse_first_show` does that once, out of sight: when its page has drawn
// its content (hidden) and its fonts are in, it is mapped outside the screen as a window the
// window manager leaves alone (not placed, framed or focused) until its page has drawn two frames,
// then hidden again as it was. Showing, hiding or focusing the window ends the rehearsal at once.
constexpr guint kRehearsalLimitMs = 1000;
constexpr const char* kRehearsalWorld = "tessary-rehearsal";
// True once the page's root holds content and its fonts are in; false after 10 s without content.
constexpr const char* kPageDrawn =
    "const root = document.getElementById('root') ?? document.body;\n"
    "const drawn = () => root !== null && root.childElementCount > 0;\n"
    "if (root !== null && !drawn()) {\n"
    "  await new Promise((done) => {\n"
    "    const observer = new MutationObserver(() => { if (drawn()) { observer.disconnect(); done(); } });\n"
    "    observer.observe(root, { childList: true });\n"
    "    setTimeout(() => { observer.disconnect(); done(); }, 10000);\n"
    "  });\n"
    "}\n"
    "await document.fonts.ready;\n"
    "return drawn();";
constexpr const char* kTwoFrames =
    "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";

}  // namespace

void end_rehearsal(HostWindow& window) {
  if (window.rehearsal_source != 0) g_source_remove(window.rehearsal_source);
  window.rehearsal_source = 0;
  if (!std::exchange(window.rehearsing, false)) return;
  gtk_widget_hide(window.window);
  if (GdkWindow* native = gtk_widget_get_window(window.window)) gdk_window_set_override_redirect(native, FALSE);
  GtkWindow* gtk = GTK_WINDOW(window.window);
  gtk_window_move(gtk, window.position_before_rehearsal.first, window.position_before_rehearsal.second);
  if (window.centered) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
}

namespace {

gboolean on_rehearsal_over(gpointer data) {
  auto* window = static_cast<HostWindow*>(data);
  window->rehearsal_source = 0;
  end_rehearsal(*window);
  return G_SOURCE_REMOVE;
}

// A step of the rehearsal waiting for the page: finds its window again when the page answers.
struct RehearsalStep {
  std::weak_ptr<Host::Impl> host;
  std::string label;
  std::uint64_t serial;
};

HostWindow* window_of_step(GObject* view, GAsyncResult* result, gpointer data, bool& answer) {
  std::unique_ptr<RehearsalStep> step(static_cast<RehearsalStep*>(data));
  answer = false;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    answer = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
  }
  auto host = step->host.lock();
  HostWindow* window = host ? host->find(step->label) : nullptr;
  return window != nullptr && window->serial == step->serial && window->view == WEBKIT_WEB_VIEW(view) ? window : nullptr;
}

void ask_page(HostWindow& window, const char* body, GAsyncReadyCallback callback) {
  webkit_web_view_call_async_javascript_function(window.view, body, -1, nullptr, kRehearsalWorld, nullptr, nullptr,
                                                 callback, new RehearsalStep{window.host, window.label, window.serial});
}

void on_rehearsal_drawn(GObject* view, GAsyncResult* result, gpointer data) {
  bool answer = false;
  if (HostWindow* window = window_of_step(view, result, data, answer)) end_rehearsal(*window);
}

void on_page_drawn_hidden(GObject* view, GAsyncResult* result, gpointer data) {
  bool drawn = false;
  HostWindow* window = window_of_step(view, result, data, drawn);
  if (window == nullptr || !drawn || !window->rehearsal_due) return;
  window->rehearsal_due = false;
  GdkWindow* native = gtk_widget_get_window(window->window);
  if (native == nullptr || gtk_widget_get_visible(window->window)) return;
  GtkWindow* gtk = GTK_WINDOW(window->window);
  gtk_window_get_position(gtk, &window->position_before_rehearsal.first, &window->position_before_rehearsal.second);
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk, &width, &height);
  gdk_window_set_override_redirect(native, TRUE);
  gtk_window_set_position(gtk, GTK_WIN_POS_NONE);
  // The screen's coordinates are never negative: the whole window lies outside it.
  gtk_window_move(gtk, -width - 64, -height - 64);
  window->rehearsing = true;
  gtk_widget_show(window->window);
  window->rehearsal_source = g_timeout_add(kRehearsalLimitMs, on_rehearsal_over, window);
  ask_page(*window, kTwoFrames, on_rehearsal_drawn);
}

// A spare's page takes an address once its scripts have run (it defines the function then).
constexpr const char* kTakesAddress = "return typeof window.__tessaryAddress === 'function';";
constexpr const char* kGiveAddress = "return window.__tessaryAddress(address) === true;";

void on_spare_probed(GObject* view, GAsyncResult* result, gpointer data) {
  bool takes = false;
  if (HostWindow* window = window_of_step(view, result, data, takes); window != nullptr && window->spare) {
    window->spare_ready = takes;
    if (!takes) spdlog::warn("The page of spare window {} cannot take an address", window->label);
  }
}

void on_address_given(GObject* view, GAsyncResult* result, gpointer data) {
  bool taken = false;
  HostWindow* window = window_of_step(view, result, data, taken);
  if (!taken) spdlog::error("The page of window {} did not take its address", window ? window->label : "(gone)");
}

}  // namespace

void give_address(HostWindow& window, const std::string& address) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "address", g_variant_new_string(address.c_str()));
  webkit_web_view_call_async_javascript_function(window.view, kGiveAddress, -1, g_variant_builder_end(&arguments),
                                                 nullptr, nullptr, nullptr, on_address_given,
                                                 new RehearsalStep{window.host, window.label, window.serial});
}

// A page that loads (again) has no listeners yet (it names its events once its bridge runs), no
// call half sent in pieces and no reply left to fetch in pieces.
// A window rehearsing its first showing begins once its page has loaded.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  auto* window = static_cast<HostWindow*>(data);
  if (load_event == WEBKIT_LOAD_FINISHED && window->rehearsal_due) ask_page(*window, kPageDrawn, on_page_drawn_hidden);
  if (load_event == WEBKIT_LOAD_FINISHED && window->spare) {
    webkit_web_view_call_async_javascript_function(window->view, kTakesAddress, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_spare_probed,
                                                   new RehearsalStep{window->host, window->label, window->serial});
  }
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  window->spare_ready = false;
  window->listened_events.clear();
  window->call_in_pieces.reset();
  window->replies_in_pieces.clear();
  if (auto host = window->host.lock()) host->forget_events(*window, false);
}

}  // namespace tessary::host
