#include "host/main_thread.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace tessary::host {
namespace {

// One queue drained by one idle source: GLib does not promise FIFO order between separate idle
// sources of equal priority, so ordering is kept here.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
};

MainQueue& queue() {
  static MainQueue instance;
  return instance;
}

std::thread::id& main_thread_id() {
  static std::thread::id id;
  return id;
}

gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue().mutex);
    batch.swap(queue().tasks);
    queue().scheduled = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::function<void()> task) {
  std::lock_guard lock(queue().mutex);
  queue().tasks.push_back(std::move(task));
  if (!queue().scheduled) {
    queue().scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

void mark_main_thread() { main_thread_id() = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id() == std::this_thread::get_id(); }

}  // namespace tessary::host
