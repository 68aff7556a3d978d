/*
 * A one-shot low-priority timer makes the first trim after ten seconds and only then arms the
 * repeating one, so the next trim comes about a minute later.
 */
#include "app/heap_trim.hpp"

#include <glib.h>
#include <malloc.h>

namespace tessary::app {
namespace {

constexpr guint kSettleSeconds = 10;
constexpr guint kPeriodSeconds = 60;

gboolean trim_heap(gpointer) {
  malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

gboolean trim_first(gpointer) {
  malloc_trim(0);
  g_timeout_add_seconds_full(G_PRIORITY_LOW, kPeriodSeconds, trim_heap, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void trim_heap_when_settled() {
  g_timeout_add_seconds_full(G_PRIORITY_LOW, kSettleSeconds, trim_first, nullptr, nullptr);
}

}  // namespace tessary::app
