// Carries work from any thread to the GTK main thread. Every GTK and WebKit call happens there;
// tasks posted from one thread run in the order they were posted.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace tessary::host {

// Queues `task` for the main loop of the default GLib context. Safe from any thread.
void post_to_main(std::function<void()> task);

// Marks the calling thread as the main thread (the host does this when it starts).
void mark_main_thread();
bool on_main_thread();

// Runs `work` on the main thread and waits for its result; runs it at once when called there.
// For worker threads (asynchronous commands) that need a window. Never call it while holding a
// lock the main thread may wait for (the database lock above all).
template <typename Work>
auto call_on_main(Work work) -> std::invoke_result_t<Work> {
  using Value = std::invoke_result_t<Work>;
  if (on_main_thread()) return work();
  auto task = std::make_shared<std::packaged_task<Value()>>(std::move(work));
  std::future<Value> result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace tessary::host
