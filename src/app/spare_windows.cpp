#include "app/spare_windows.hpp"

#include <gtk/gtk.h>

#include "app/diff_windows.hpp"

namespace tessary::app {
namespace {

// Between one spare's page load and the next of its kind, and from a taken spare to its
// replacement (the taken window's page asks for its content meanwhile, in the same web process);
// the two kinds' loads take turns, half that apart.
constexpr unsigned kReplaceAfterMs = 1000;
constexpr unsigned kBetweenSparesMs = kReplaceAfterMs / 2;
// Two of each kind: a second call soon after the first (before its replacement has loaded) takes
// the other one.
constexpr std::size_t kSparesPerKind = 2;

gboolean keep_diff_spare(gpointer data) {
  auto* host = static_cast<host::Host*>(data);
  host->keep_spare(spare_diff_window_spec(), kSparesPerKind, kReplaceAfterMs);
  return G_SOURCE_REMOVE;
}

gboolean keep_file_viewer_spare(gpointer data) {
  auto* host = static_cast<host::Host*>(data);
  host->keep_spare(spare_file_viewer_spec(), kSparesPerKind, kReplaceAfterMs);
  return G_SOURCE_REMOVE;
}

}  // namespace

host::WindowSpec spare_diff_window_spec() {
  return diff_window_spec({.label = "diff-spare", .address = "/diff", .title = ""});
}

// As the file panel asks for its viewer windows (the host centres a window a page creates).
host::WindowSpec spare_file_viewer_spec() {
  host::WindowSpec spec;
  spec.label = "file-viewer-spare";
  spec.url = "/file-viewer";
  spec.width = 800;
  spec.height = 600;
  spec.min_width = 500;
  spec.min_height = 400;
  spec.centered = true;
  return spec;
}

void keep_spare_windows_later(host::Host& host, unsigned after_ms) {
  g_timeout_add_full(G_PRIORITY_LOW, after_ms, keep_diff_spare, &host, nullptr);
  g_timeout_add_full(G_PRIORITY_LOW, after_ms + kBetweenSparesMs, keep_file_viewer_spare, &host, nullptr);
}

}  // namespace tessary::app
