/*
 * A main-loop timer puts a script question to the page until the answer is true or the polls run
 * out, then runs the callback. The answer arrives asynchronously and only zeroes the poll count,
 * so the callback is started from one place, the next tick. Timer and question share one heap
 * record, whose two flags settle who frees it.
 */
#include "app/page_content.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessary::app {
namespace {

constexpr guint kPollMs = 10;
constexpr int kPollsBeforeGivingUp = 100;

// The poll ends when the page has content, the time is up or the window is gone; the record is
// freed by whichever of the poll and an outstanding page question finishes last.
struct PendingPage {
  host::Host* host;
  std::string label;
  std::string condition;
  std::function<void()> then;
  int polls_left = kPollsBeforeGivingUp;
  bool asking = false;
  bool finished = false;
};

void on_content_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingPage*>(data);
  pending->asking = false;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) {
    if (jsc_value_is_boolean(value) && jsc_value_to_boolean(value)) pending->polls_left = 0;
    g_object_unref(value);
  }
  // A script that fails counts as not ready yet, and polling goes on.
  if (error != nullptr) g_error_free(error);
  // Set here only if the timer stopped while this question was out; otherwise the timer still
  // needs the record.
  if (pending->finished) delete pending;
}

gboolean poll_page_content(gpointer data) {
  auto* pending = static_cast<PendingPage*>(data);
  WebKitWebView* view = pending->host->web_view(pending->label);
  if (view == nullptr || pending->polls_left <= 0) {
    if (view != nullptr) pending->then();
    pending->finished = true;
    if (!pending->asking) delete pending;
    return G_SOURCE_REMOVE;
  }
  --pending->polls_left;
  // One question at a time: a slow page uses up polls without piling up calls. A page still
  // loading is not asked, but that tick counts too.
  if (!pending->asking && !webkit_web_view_is_loading(view)) {
    pending->asking = true;
    webkit_web_view_call_async_javascript_function(view, pending->condition.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_content_answer, pending);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void when_page_answers(host::Host& host, std::string label, std::string condition, std::function<void()> then) {
  g_timeout_add(kPollMs, poll_page_content,
                new PendingPage{&host, std::move(label), std::move(condition), std::move(then)});
}

void when_page_has_content(host::Host& host, std::string label, std::function<void()> then) {
  when_page_answers(host, std::move(label), "const root = document.getElementById('root'); return !!root && root.hasChildNodes();",
                    std::move(then));
}

}  // namespace tessary::app
