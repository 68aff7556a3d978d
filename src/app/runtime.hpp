// The asynchronous runtime of the desktop application: a pool of worker threads for asynchronous
// commands, the scheduler loop and timers, and a separate blocking pool for waits on child
// processes, HTTP and long file scans, so that those never starve the workers. Built on Asio.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace tessary::app {

class Runtime {
 public:
  // Zero worker threads means one per hardware thread (at least two).
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 8);
  // Stops both pools and joins their threads; tasks not yet started are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::thread_pool& workers() { return workers_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a detached task on the workers: nothing waits for it and nothing cancels it.
  template <typename Task>
  void spawn(Task&& task) {
    boost::asio::post(workers_, std::forward<Task>(task));
  }

  // Runs `work` on the blocking pool; the future holds its result.
  template <typename Work>
  auto spawn_blocking(Work&& work) -> std::future<std::invoke_result_t<std::decay_t<Work>>> {
    using R = std::invoke_result_t<std::decay_t<Work>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<Work>(work));
    auto result = task->get_future();
    boost::asio::post(blocking_, [task] { (*task)(); });
    return result;
  }

  std::size_t worker_count() const { return worker_count_; }

 private:
  std::size_t worker_count_;
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
};

}  // namespace tessary::app
