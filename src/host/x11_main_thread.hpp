// Runs window-system work on the main thread, where GTK runs and where every X11 call of this
// program belongs (Xlib's error handler is process-wide and GDK changes it there). Called on the
// main thread, or while no loop runs, the work runs at once on the calling thread; otherwise it
// is queued to the main loop and the caller waits for its answer.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "common/result.hpp"

namespace tessary::host {

// Queues `work` to the default GLib main context (or runs it at once, see above).
void invoke_on_main_context(std::function<void()> work);

// The answer of `work` run on the main thread; none when the main thread did not get to it within
// `wait` (the work may then still run later).
template <typename T>
std::optional<T> call_on_main_thread(std::function<T()> work,
                                     std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  invoke_on_main_context(
      [answer, work = std::move(work)]() mutable { answer->set_value(work()); });
  if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// call_on_main_thread for work that answers a Result or Status: a main thread that does not
// answer becomes an error.
template <typename R>
R answer_on_main_thread(std::function<R()> work) {
  auto answer = call_on_main_thread<R>(std::move(work));
  if (!answer) return fail("the main thread did not answer");
  return std::move(*answer);
}

}  // namespace tessary::host
