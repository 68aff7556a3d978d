/*
 * Hands a heap copy of the work to GLib, which runs it once and then frees it through free_work.
 */
#include "host/x11_main_thread.hpp"

#include <glib.h>

namespace tessary::host {
namespace {

gboolean run_work(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source keeps the work from running again.
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void invoke_on_main_context(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work,
                             new std::function<void()>(std::move(work)), free_work);
}

}  // namespace tessary::host
